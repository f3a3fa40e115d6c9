/*
 * Builds the HTTP CDDB query thread and hands UseCDDB a new HTTP transport made from the config's
 * proxy and identity.
 */
#include "cddb/HTTPQuery.h"

THTTPQuery::THTTPQuery(TAlbumEntry& album, TBands& bands, TMusicCategories& genres,
                       TCDDBQueryConfig config)
    : TCDDBQueryThread(album, bands, genres, std::move(config)),
      m_http(UseCDDB(std::make_unique<THTTPTransport>(*this, m_config.Proxy, "CDDB query client",
                                                      m_config.Identity, LookupLevel))) {}
