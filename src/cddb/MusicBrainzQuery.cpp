/*
 * Builds the query thread that looks an album up on MusicBrainz. The constructor makes its lookup,
 * hands ownership to the base query thread through UseLookup and keeps only a reference to it.
 * StartMusicBrainzQuery starts such a thread through the shared job starter, but only while the
 * data module is not busy.
 */
#include "cddb/MusicBrainzQuery.h"

namespace {

TMusicBrainzLookup* MadeLookup(std::unique_ptr<TMusicBrainzLookup>& lookup, TCDDBWorker& worker,
                               const TProxyConfig& proxy, TMusicBrainzConfig service,
                               std::optional<TMusicBrainzToc> toc) {
    // The lookup takes the worker as a reference, so the worker must outlive it; here the worker
    // is the query thread that comes to own it.
    lookup = std::make_unique<TMusicBrainzLookup>(worker, proxy, std::move(service));
    lookup->SetDiscToc(std::move(toc));
    return lookup.get();
}

} // namespace

TMusicBrainzQuery::TMusicBrainzQuery(TAlbumEntry& album, TBands& bands, TMusicCategories& genres,
                                     TCDDBQueryConfig config, TMusicBrainzConfig service,
                                     std::optional<TMusicBrainzToc> toc)
    : TCDDBQueryThread(album, bands, genres, std::move(config)),
      m_service([&]() -> TMusicBrainzLookup& {
          std::unique_ptr<TMusicBrainzLookup> lookup;
          // The raw pointer is taken before UseLookup moves the owner away, because lookup is
          // empty afterwards. m_config is the base's copy, already built because the base is
          // initialized before m_service.
          TMusicBrainzLookup* made =
              MadeLookup(lookup, *this, m_config.Proxy, std::move(service), std::move(toc));
          UseLookup(std::move(lookup));
          return *made;
      }()) {}

TMusicBrainzQuery* StartMusicBrainzQuery(TAlbumEntry& album, TBands& bands,
                                         TMusicCategories& genres, const TCDDBQueryConfig& config,
                                         const TMusicBrainzConfig& service,
                                         std::optional<TMusicBrainzToc> toc,
                                         const TJobStarter<TMusicBrainzQuery>& starter) {
    // Returns null without making a thread while another job keeps the data module busy.
    if (TunoraDataModule.Busy)
        return nullptr;
    auto* thread = new TMusicBrainzQuery(album, bands, genres, config, service, std::move(toc));
    return StartJob(thread, TunoraDataModule.QueryThread, starter);
}
