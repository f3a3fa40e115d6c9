/*
 * Runs one HTTP GET of m_url on the worker thread, capped at MaxImageBytes. Each outcome is turned
 * into Succeeded, NotFound and an error text, which the caller reads once the thread is done.
 */
#include "cddb/CoverArt.h"

#include "cddb/HTTPRequest.h"
#include "net/WSocket.h"

TCoverArtFetch::TCoverArtFetch(std::string url, TProxyConfig proxy, std::string userAgent,
                               int timeoutSeconds)
    : TCDDBWorker(timeoutSeconds), m_url(std::move(url)), m_proxy(std::move(proxy)),
      m_userAgent(std::move(userAgent)) {}

void TCoverArtFetch::Execute() {
    // Ends the thread's TLS state on every return, the early ones included.
    struct TEnd {
        ~TEnd() { EndTlsOnThisThread(); }
    } end;
    THTTPRequest http(*this, m_proxy, "Cover art client");
    if (!Ok()) {
        m_error = "the HTTP client could not be made";
        return;
    }
    http.SetAgent(m_userAgent);
    http.SetMaxBytes(MaxImageBytes);
    switch (http.Get(m_url, m_image)) {
    case THTTPRequest::Outcome::Document:
        m_succeeded = !m_image.empty();
        if (!m_succeeded)
            m_error = "the image is empty";
        return;
    case THTTPRequest::Outcome::NoDocument:
        m_error = "the server sent no image";
        return;
    case THTTPRequest::Outcome::Canceled:
        m_error = "canceled";
        return;
    case THTTPRequest::Outcome::NotStarted:
        m_error = "the request could not start: " + http.Error();
        return;
    case THTTPRequest::Outcome::TooLong:
        m_error = "the image is larger than " + std::to_string(MaxImageBytes) + " bytes";
        return;
    case THTTPRequest::Outcome::TimedOut:
        m_error = TimeoutText(TimeoutSeconds());
        return;
    case THTTPRequest::Outcome::HttpError:
        // NotFound is set only when the server actually answered with 404; other HTTP errors keep
        // just the error text.
        m_notFound = http.Answered() && http.Status() == 404;
        m_error = http.Error();
        return;
    }
}
