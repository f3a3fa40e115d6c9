// The CDDB conversation, written once over a transport: the greeting, hello and protocol level
// of a session, each command with the answer its step accepts, and the disc lookup built on
// them (query, close matches, read). The transports are CDDBP (TCDDBPTransport: one TCP
// session) and HTTP (THTTPTransport: one GET request per command, directly or through a
// proxy); the single and batch queries and the server-list fetch all talk through here.
#pragma once

#include "cddb/DiscLookup.h"

#include <functional>
#include <memory>
#include <string>

class TCDDBTransport {
public:
    // level: the protocol level the requests ask for first.
    TCDDBTransport(THelloIdentity identity, int level);
    virtual ~TCDDBTransport();
    TCDDBTransport(const TCDDBTransport&) = delete;
    TCDDBTransport& operator=(const TCDDBTransport&) = delete;

    // The server of an entry ("host protocol port path", as SplitServerEntry reads it).
    virtual void SetServer(const std::string& entry) = 0;
    // Whether the commands go in a session that is greeted, says hello and sets its level
    // first and ends with "quit" (CDDBP). Without one, each request stands alone and carries
    // the hello and the level itself (HTTP).
    virtual bool HasSession() const = 0;
    // Connects (a session), or makes ready what the requests need.
    virtual TStepResult Connect() = 0;
    // The next whole answer of a session (the greeting); a transport without one has none.
    virtual TStepResult Receive(std::string& answer);
    // Sends a command and waits for its whole answer; sent runs once the request has gone (a
    // session) or its answer has arrived (a request of its own).
    virtual TStepResult Ask(const TStringList& words, const std::function<void()>& sent,
                            std::string& answer) = 0;
    // Ends a session politely (Canceled when a cancel came meanwhile); without a session,
    // frees what the requests needed.
    virtual TStepResult Quit();
    // Frees what belongs to the worker thread.
    virtual void Release() {}
    // A command, and the hello, as this transport sends them.
    virtual std::string Command(const TStringList& words) const = 0;
    virtual std::string Hello() const = 0;

    const THelloIdentity& Identity() const { return m_identity; }
    // The level the requests ask for; once a conversation has settled it, the level the
    // server speaks.
    int Level() const { return m_level; }
    void SetLevel(int level) { m_level = level; }

private:
    THelloIdentity m_identity;
    int m_level;
};

class TCDDBConversation {
public:
    // The transport's level is the one asked for first; a server that does not know it is
    // spoken to at the highest level it accepts, down to lowestLevel (below it the
    // conversation fails).
    explicit TCDDBConversation(std::unique_ptr<TCDDBTransport> transport, int lowestLevel = 1);

    TCDDBTransport& Transport() const { return *m_transport; }
    // A session's greeting, hello and (above level 1) protocol level, with the states from
    // Connected to ShookHands; a transport without a session is only made ready.
    TStepResult Open(TLookupSink& sink);
    // One command and its whole answer as text (decoded for the level it was read at), which
    // step must accept (a query's answer is left to the caller); sentState is reached once the
    // request has gone. A request of its own that is refused for its level ("501") is asked
    // again one level lower.
    TStepResult Ask(const TStringList& words, QueryStep step, QueryState sentState,
                    TLookupSink& sink, std::string& answer);
    TStepResult Quit() { return m_transport->Quit(); }
    void Release() { m_transport->Release(); }

private:
    // Sets the session's level: the one asked for, else the highest the server accepts.
    TStepResult SettleLevel();
    // Asks for level; spoken becomes the level the server then speaks, 0 when it refused.
    TStepResult TryLevel(int level, int& spoken);

    std::unique_ptr<TCDDBTransport> m_transport;
    int m_lowestLevel;
};

// The disc lookup on a CDDB server.
class TCDDBLookup : public TDiscLookup {
public:
    TCDDBLookup(std::unique_ptr<TCDDBTransport> transport, const TCDDBQueryConfig& config);

    TStepResult Open(TLookupSink& sink) override;
    TStepResult Find(const TAlbumEntry& album, TLookupSink& sink, TStringList& record) override;
    TStepResult Close() override { return m_talk.Quit(); }
    void Release() override { m_talk.Release(); }
    // A request of its own fails alone; a session that lost an answer is out of step.
    bool GoesOnAfterLoss() const override { return !m_talk.Transport().HasSession(); }

    TCDDBTransport& Transport() const { return m_talk.Transport(); }
    // The match read last, and the close matches offered for it.
    const TCDDBMatch& Match() const { return m_match; }
    const TStringList& CloseMatches() const { return m_closeMatches; }

private:
    // The match of a query answer: exact, or chosen among close matches.
    TStepResult TakeQueryAnswer(const std::string& answer, TLookupSink& sink);

    TCDDBConversation m_talk;
    std::string m_serverEntry;
    bool m_quiet;
    TCDDBMatch m_match;
    TStringList m_closeMatches;
};
