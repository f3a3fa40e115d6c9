#include "cddb/HTTPRequest.h"

#include "cddb/CDDBQueryThread.h"
#include "cddb/HTTPQuery.h"
#include "foundation/SharedServices.h"
#include "net/HttpProt.h"

#include <algorithm>
#include <ostream>
#include <streambuf>

namespace {

// The body of one answer, refusing to grow beyond MaxAnswerBytes.
class TBoundedBuffer : public std::streambuf {
public:
    std::string Data;
    bool TooLong = false;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (TooLong || Data.size() + std::size_t(n) > MaxAnswerBytes) {
            TooLong = true;
            return 0;
        }
        Data.append(s, std::size_t(n));
        return n;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }
};

} // namespace

THTTPRequest::THTTPRequest(TCDDBWorker& worker, const TProxyConfig& proxy, const std::string& label)
    : m_worker(worker), m_proxy(proxy) {
    try {
        m_client = MakeClient();
    } catch (const std::exception& e) {
        LogMessage(label + ": " + e.what());
        m_worker.SetOk(false);
    }
}

THTTPRequest::~THTTPRequest() = default;

std::unique_ptr<THttpCli> THTTPRequest::MakeClient() const {
    auto client = std::make_unique<THttpCli>();
    client->MultiThreaded = true;
    ApplyProxyConfig(*client, m_proxy);
    return client;
}

THTTPRequest::Outcome THTTPRequest::Get(const std::string& url, std::string& document) {
    m_error.clear();
    document.clear();
    try {
        if (m_stale || !m_client) {
            m_client = MakeClient();
            m_stale = false;
        }
    } catch (const std::exception& e) {
        m_error = e.what();
        return Outcome::NotStarted;
    }
    TBoundedBuffer body;
    std::ostream stream(&body);
    THttpCli& client = *m_client;
    client.RcvdStream = &stream;
    client.OnDocEnd = [this, &body, &document](THttpCli* sender) {
        if (sender->StatusCode() < 400) {
            document = std::move(body.Data);
            body.Data.clear();
            m_worker.SetSent(true);
        }
    };
    const auto finish = [&client] {
        client.OnDocEnd = nullptr;
        client.RcvdStream = nullptr;
    };
    const auto abandon = [this, &client, &finish] {
        client.Abort();
        finish();
        m_stale = true;
    };
    client.URL = url;
    m_worker.SetSent(false);
    const auto deadline = m_worker.Deadline();
    try {
        client.GetAsync();
    } catch (const std::exception& e) {
        m_error = e.what();
        abandon();
        return Outcome::NotStarted;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The answer's events and a terminate request wake the loop; nothing else needs looking at
    // before the deadline.
    const int leftMs = int(std::max<long long>(1, left.count()));
    const bool ended = PumpUntil(
        [&] { return client.State() == httpReady || m_worker.Terminated() || body.TooLong; },
        leftMs);
    if (m_worker.Terminated()) {
        abandon();
        return Outcome::Canceled;
    }
    if (!ended || body.TooLong) {
        abandon();
        return body.TooLong ? Outcome::TooLong : Outcome::TimedOut;
    }
    finish();
    if (client.StatusCode() >= 400) {
        m_error = AnswerLine(std::to_string(client.StatusCode()) + " " + client.ReasonPhrase());
        return Outcome::HttpError;
    }
    return m_worker.Sent() ? Outcome::Document : Outcome::NoDocument;
}

bool CompleteHTTPAnswer(std::string& answer) {
    if (CompleteAnswerLength(answer) > 0)
        return true;
    if (CompleteAnswerLength(answer + "\r\n") == 0) {
        LogMessage("CDDB answer cut short: " + AnswerLine(answer));
        return false;
    }
    answer += "\r\n";
    return true;
}

std::string LogRequestFailure(const THTTPRequest& http, THTTPRequest::Outcome outcome,
                              int timeoutSeconds) {
    std::string text;
    switch (outcome) {
    case THTTPRequest::Outcome::NotStarted:
        text = "the request could not start: " + http.Error();
        break;
    case THTTPRequest::Outcome::TooLong:
        text = "the answer is longer than " + std::to_string(MaxAnswerBytes) + " bytes";
        break;
    case THTTPRequest::Outcome::TimedOut:
        text = TimeoutText(timeoutSeconds);
        break;
    case THTTPRequest::Outcome::HttpError:
        text = http.Error();
        break;
    case THTTPRequest::Outcome::Document:
    case THTTPRequest::Outcome::NoDocument:
    case THTTPRequest::Outcome::Canceled:
        return {};
    }
    LogMessage("CDDB request failed: " + text);
    return text;
}

std::string HTTPServerAddress(const std::string& host, const std::string& port) {
    // The entry's port goes into the address unless it is HTTP's own, so that a server on
    // another port is asked there and not on port 80.
    std::string address = host;
    if (!port.empty() && port != "80") {
        const std::size_t slash = address.find('/');
        address.insert(slash == std::string::npos ? address.size() : slash, ":" + port);
    }
    return "http://" + address;
}

std::string HTTPHello(const THelloIdentity& id) {
    return EncodeQueryValue(id.User) + "+" + EncodeQueryValue(id.Host) + "+" +
           EncodeQueryValue(id.Program) + "+v" + EncodeQueryValue(id.Version);
}

std::string HTTPQueryCommand(const std::string& discId, const std::vector<std::int32_t>& offsets,
                             std::int32_t seconds) {
    std::string text = "cddb+query+" + discId + "+" + std::to_string(offsets.size());
    for (const auto offset : offsets)
        text += "+" + std::to_string(offset);
    return text + "+" + std::to_string(seconds);
}

std::string HTTPReadCommand(const TCDDBMatch& match) {
    return "cddb+read+" + match.Category + "+" + match.DiscID;
}
