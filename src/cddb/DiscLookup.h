// A source that finds the record of a disc. The query threads (one disc, or a batch of the
// library's albums) run a lookup on their worker and never ask which source answers: the
// CDDB server over CDDBP or HTTP (TCDDBLookup) today; a web service answering in JSON is one
// more implementation, chosen where the threads are started, with no change to the windows.
#pragma once

#include "cddb/CDDBProtocol.h"

#include <string>

class TAlbumEntry;

// How a step of a lookup ended.
struct TStepResult {
    enum class TEnd {
        Done,
        NotFound, // the source knows no such disc
        Refused,  // the source answered, but not what the step needs (Detail: what, if known)
        Lost,     // the transport failed (Detail: why)
        TimedOut, // no answer within the time-out (Detail: how long was waited)
        Canceled, // the thread was asked to terminate
    };
    // Where a transport's failure happened, for messages that name the step.
    enum class TPhase { Connect, Send, Receive };

    TEnd End = TEnd::Done;
    std::string Detail;
    TPhase Phase = TPhase::Receive;
    QueryStep Step = QueryStep::Query;

    static TStepResult Of(TEnd end, std::string detail = {}, TPhase phase = TPhase::Receive) {
        return {end, std::move(detail), phase};
    }
    explicit operator bool() const { return End == TEnd::Done; }
};

// What a lookup tells the thread that runs it, and asks of it.
class TLookupSink {
public:
    // A state was reached: the thread records it and shows its status.
    virtual void Reached(QueryState state) = 0;
    // The user's choice among matches (on the main thread), -1 for none.
    virtual int ChooseMatch(const TStringList& matches) = 0;
    virtual bool Canceled() const = 0;

protected:
    ~TLookupSink() = default;
};

class TDiscLookup {
public:
    virtual ~TDiscLookup() = default;
    // Before the first disc: connects and greets where the source keeps a session.
    virtual TStepResult Open(TLookupSink& sink) = 0;
    // Finds the disc of album (which has a table of contents) and gives its xmcd record lines,
    // the last one "#$CATEGORY=" with its CDDB category; reaches ReadEntry once they are in
    // hand. Close matches are offered to the user unless the lookup is quiet.
    virtual TStepResult Find(const TAlbumEntry& album, TLookupSink& sink, TStringList& record) = 0;
    // After the last disc: ends the session politely; Canceled when a cancel came meanwhile.
    virtual TStepResult Close() = 0;
    // Frees what belongs to the worker thread; runs when the worker ends, whatever the end.
    virtual void Release() {}
    // Whether the source can look up the next disc after a transport failure (Lost,
    // TimedOut) on this one.
    virtual bool GoesOnAfterLoss() const = 0;
};
