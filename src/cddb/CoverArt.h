// The front image of a release from the Cover Art Archive: one GET of
// "<server>/release/<mbid>/front-500", which answers with a redirect to the image on another
// host, fetched on a worker thread of its own with the MusicBrainz client's settings. Turning
// the image into the album's picture is left to the caller, which has the picture code.
#pragma once

#include "cddb/CDDBWorker.h"
#include "cddb/MusicBrainzLookup.h"
#include "net/NetSettings.h"

#include <string>

class TCoverArtFetch : public TCDDBWorker {
public:
    // Created suspended.
    TCoverArtFetch(std::string url, TProxyConfig proxy, std::string userAgent, int timeoutSeconds);
    ~TCoverArtFetch() override { TerminateAndWait(); }

    // Once finished: the image's bytes, or why there are none (NotFound: the release has no
    // front image).
    bool Succeeded() const { return m_succeeded; }
    bool NotFound() const { return m_notFound; }
    const std::string& Image() const { return m_image; }
    const std::string& Error() const { return m_error; }

    // The most bytes an image may have.
    static constexpr std::size_t MaxImageBytes = 16u * 1024u * 1024u;

protected:
    void Execute() override;

private:
    std::string m_url;
    TProxyConfig m_proxy;
    std::string m_userAgent;
    bool m_succeeded = false;
    bool m_notFound = false;
    std::string m_image;
    std::string m_error;
};
