/*
 * Builds the single-album query thread over a CDDBP transport that uses this thread as its worker
 * and asks first for LookupLevel.
 */
#include "cddb/CDDBPQuery.h"

TCDDBPQuery::TCDDBPQuery(TAlbumEntry& album, TBands& bands, TMusicCategories& genres,
                         TCDDBQueryConfig config)
    : TCDDBQueryThread(album, bands, genres, std::move(config)) {
    UseCDDB(std::make_unique<TCDDBPTransport>(*this, "CDDB query socket", m_config.Identity,
                                              LookupLevel));
}
