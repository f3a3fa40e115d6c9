// The single-disc lookup on the MusicBrainz web service: the query thread of one album with a
// MusicBrainz lookup in place of the CDDB conversation; the windows and tunoractl start it as
// they start a CDDB query and see the same states.
#pragma once

#include "cddb/CDDBQueryThread.h"
#include "cddb/MusicBrainzLookup.h"

class TMusicBrainzQuery : public TCDDBQueryThread {
public:
    // toc: the disc's own table of contents when the disc is at hand (see SetDiscToc).
    TMusicBrainzQuery(TAlbumEntry& album, TBands& bands, TMusicCategories& genres,
                      TCDDBQueryConfig config, TMusicBrainzConfig service,
                      std::optional<TMusicBrainzToc> toc = std::nullopt);

    TMusicBrainzLookup& Lookup() const { return m_service; }

private:
    TMusicBrainzLookup& m_service;
};

// Starts the lookup of album as StartCDDBQuery starts a CDDB one; none while a CDDB job runs.
TMusicBrainzQuery* StartMusicBrainzQuery(TAlbumEntry& album, TBands& bands,
                                         TMusicCategories& genres, const TCDDBQueryConfig& config,
                                         const TMusicBrainzConfig& service,
                                         std::optional<TMusicBrainzToc> toc,
                                         const TJobStarter<TMusicBrainzQuery>& starter);
