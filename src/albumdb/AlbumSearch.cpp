// The search query language over album and track fields.
//
// Sections:
//   criteria       the fields a mask names, their parameters' types, and the one walk that
//                  evaluates them for albums, tracks and record views
//   record cursor  reading a record's fields in place
//   text matching  case-folded comparison, TTextMatcher, MatchText and MatchNumber
//   combining      CombineResults and the Matches of tracks and albums
//   record views   parsing a record in place, its tracks only when needed
//   queries        TSearchQuery: the criteria compiled once and matched against record views
#include "albumdb/AlbumRecord.h"

#include <array>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// ---- criteria

enum class TKind { Text, Number, Key };

// Pairs a mask bit with how its parameter is read: Text takes one string, Key one integer compared
// for equality, Number one integer or, with the Range flag, two.
struct TCriterion {
    std::int32_t Bit;
    TKind Kind;
};

// The album fields in the fixed order that both Evaluate and BuildSteps consume parameters; with
// Year and Genre in the mask, parameter 0 belongs to Year and parameter 1 to Genre.
constexpr TCriterion kAlbumCriteria[] = {
    {SearchMask::AlbumTitle, TKind::Text},   {SearchMask::Year, TKind::Number},
    {SearchMask::TotalTime, TKind::Number},  {SearchMask::Genre, TKind::Key},
    {SearchMask::TrackCount, TKind::Number}, {SearchMask::Rate, TKind::Number},
    {SearchMask::AlbumArtist, TKind::Key},   {SearchMask::AlbumNotes, TKind::Text},
};

// Walked after the album criteria, so their parameters follow the album ones in the same list.
constexpr TCriterion kTrackCriteria[] = {
    {SearchMask::TrackTitle, TKind::Text},
    {SearchMask::TrackLength, TKind::Number},
    {SearchMask::TrackArtist, TKind::Key},
    {SearchMask::TrackNotes, TKind::Text},
};

// Formats up to two integers into a 96-byte buffer; snprintf cuts longer output short instead of
// writing past it.
std::string Message(const char* format, int a, int b = 0) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

// True only when p indexes the list and that slot holds an int32; a negative or past-the-end p
// gives false, which callers turn into a type error.
bool IsInteger(const TSearchParameters& parameters, int p) {
    return p >= 0 && p < int(parameters.size()) &&
           std::holds_alternative<std::int32_t>(parameters[std::size_t(p)]);
}

bool IsText(const TSearchParameters& parameters, int p) {
    return p >= 0 && p < int(parameters.size()) &&
           std::holds_alternative<std::string>(parameters[std::size_t(p)]);
}

// A flags list shorter than the parameters yields 0 for the remaining positions, which MatchNumber
// answers with false.
std::int32_t FlagsAt(const TMatchFlags& flags, int p) {
    return p >= 0 && p < int(flags.size()) ? flags[std::size_t(p)] : 0;
}

// Evaluates one criterion at position p against the field value; advances p.
template <class TGetText, class TGetNumber>
bool Evaluate(const TCriterion& criterion, int& p, const TMatchFlags& flags,
              const TSearchParameters& parameters, TGetText text, TGetNumber number) {
    // Flags are read at the parameter's own index before p moves, so for a range only the flags at
    // its first parameter count.
    const std::int32_t f = FlagsAt(flags, p);
    switch (criterion.Kind) {
    case TKind::Text: {
        if (!IsText(parameters, p))
            throw EInvalidSearchParameter(Message("Parameter %d must be string", p));
        const bool r =
            MatchText(text(criterion.Bit), std::get<std::string>(parameters[std::size_t(p)]), f);
        ++p;
        return r;
    }
    // Key fields ignore the flags entirely and always compare for equality with the ID.
    case TKind::Key: {
        if (!IsInteger(parameters, p))
            throw EInvalidSearchParameter(Message("Parameter %d must be LongInt", p));
        const bool r = number(criterion.Bit) == std::get<std::int32_t>(parameters[std::size_t(p)]);
        ++p;
        return r;
    }
    case TKind::Number:
        break;
    }
    // With Range set two parameters are consumed: flags Range with parameters 1990 and 1999
    // matches a Year of 1995 and moves p by 2.
    if (f & MatchFlag::Range) {
        if (!IsInteger(parameters, p) || !IsInteger(parameters, p + 1))
            throw EInvalidSearchParameter(Message("Parameter %d or %d must be LongInt", p, p + 1));
        const bool r =
            MatchNumber(number(criterion.Bit), std::get<std::int32_t>(parameters[std::size_t(p)]),
                        std::get<std::int32_t>(parameters[std::size_t(p + 1)]), f);
        p += 2;
        return r;
    }
    if (!IsInteger(parameters, p))
        throw EInvalidSearchParameter(Message("Parameter %d must be LongInt", p));
    const bool r = MatchNumber(number(criterion.Bit),
                               std::get<std::int32_t>(parameters[std::size_t(p)]), 0, f);
    ++p;
    return r;
}

// Combines each criterion the mask selects, left to right in criteria order; the first result
// seeds the accumulator, so op joins only later ones. With nothing selected it returns false and p
// is unchanged. Every selected criterion is evaluated even once the outcome is fixed, so p always
// ends past all their parameters.
template <class TCriteria, class TGetText, class TGetNumber>
bool EvaluateAll(const TCriteria& criteria, std::int32_t mask, std::int32_t op, int& p,
                 const TMatchFlags& flags, const TSearchParameters& parameters, TGetText text,
                 TGetNumber number) {
    bool accumulated = false;
    bool first = true;
    for (const auto& criterion : criteria) {
        if (!(mask & criterion.Bit))
            continue;
        const bool r = Evaluate(criterion, p, flags, parameters, text, number);
        // With op And and results true, false, true the accumulator goes true, false, false.
        accumulated = first ? r : CombineResults(accumulated, r, op);
        first = false;
    }
    return accumulated;
}

// TotalTime goes through MinSecToSeconds, as does a track's Length. Any bit not listed, which here
// is AlbumArtist, reads ArtistID.
template <class TAlbum> std::int32_t AlbumNumber(const TAlbum& album, std::int32_t bit) {
    switch (bit) {
    case SearchMask::Year:
        return album.Year;
    case SearchMask::TotalTime:
        return MinSecToSeconds(album.TotalTime);
    case SearchMask::Genre:
        return album.GenreID;
    case SearchMask::TrackCount:
        return album.TrackCount;
    case SearchMask::Rate:
        return album.Rate;
    default:
        return album.ArtistID;
    }
}

// Without any track bit in the mask this returns false and leaves position untouched.
template <class TTrack>
bool MatchTrack(const TTrack& track, std::int32_t mask, std::int32_t op, int& position,
                const TMatchFlags& flags, const TSearchParameters& parameters) {
    if (!(mask & SearchMask::Tracks))
        return false;
    return EvaluateAll(
        kTrackCriteria, mask, op, position, flags, parameters,
        [&](std::int32_t bit) -> std::string_view {
            // ExtendedData serves TrackNotes, the only other text criterion for tracks.
            return bit == SearchMask::TrackTitle ? std::string_view(track.Title)
                                                 : std::string_view(track.ExtendedData);
        },
        [&](std::int32_t bit) -> std::int32_t {
            // The only other numeric track criterion is TrackArtist, which reads ArtistID.
            return bit == SearchMask::TrackLength ? MinSecToSeconds(track.Length) : track.ArtistID;
        });
}

// Every track from the same start position; true when any matches; the position is the one
// the last track left (unchanged without tracks).
template <class TTrackList, class TGet>
bool MatchAnyTrack(const TTrackList& tracks, TGet get, std::int32_t mask, std::int32_t op,
                   int& position, const TMatchFlags& flags, const TSearchParameters& parameters) {
    if (!(mask & SearchMask::Tracks))
        return false;
    // Every track restarts at start so all read the same parameters; since consumption depends
    // only on mask and flags, each track ends at the same position, which the last one leaves
    // behind. Tracks after a match are still evaluated.
    const int start = position;
    bool any = false;
    for (const auto& item : tracks) {
        int p = start;
        if (MatchTrack(get(item), mask, op, p, flags, parameters))
            any = true;
        position = p;
    }
    return any;
}

// The album-level criteria, then the tracks' result ORed in whatever the operator.
template <class TAlbum, class TTracksMatch>
bool MatchAlbum(const TAlbum& album, TTracksMatch tracksMatch, std::int32_t mask, std::int32_t op,
                int& position, const TMatchFlags& flags, const TSearchParameters& parameters) {
    // Album criteria run first and consume their parameters, so position then points at the first
    // track parameter, which tracksMatch receives.
    bool accumulated = EvaluateAll(
        kAlbumCriteria, mask, op, position, flags, parameters,
        [&](std::int32_t bit) -> std::string_view {
            return bit == SearchMask::AlbumTitle ? std::string_view(album.Title)
                                                 : std::string_view(album.ExtendedData);
        },
        [&](std::int32_t bit) { return AlbumNumber(album, bit); });
    // The tracks' result is ORed whatever op is: with And, an album whose Year fails still matches
    // when one track title matches.
    if (mask & SearchMask::Tracks) {
        const bool any = tracksMatch(position);
        accumulated = accumulated || any;
    }
    return accumulated;
}

// ---- record cursor

// Reads the fields of a record in place.
struct TNeedMore {};

// m_data is the buffered bytes and m_file how many bytes the record may span in the file from the
// start of m_data; fields are read little-endian from m_pos.
class TViewCursor {
public:
    TViewCursor(std::string_view bytes, std::int64_t fileRemaining)
        : m_data(bytes), m_file(fileRemaining) {}

    // A short buffer has two outcomes: past the file's end it is a read error, otherwise TNeedMore
    // asks the caller for more bytes. With 10 bytes buffered and 100 in the file, needing 16 at
    // position 0 throws TNeedMore; with only 12 in the file it throws EReadError.
    void Need(std::int64_t n) {
        if (std::int64_t(m_pos) + n > std::int64_t(m_data.size())) {
            if (std::int64_t(m_pos) + n > m_file)
                throw EReadError("Stream read error: unexpected end of data");
            throw TNeedMore{};
        }
    }
    std::uint32_t U32() {
        Need(4);
        const auto* b = reinterpret_cast<const unsigned char*>(m_data.data() + m_pos);
        m_pos += 4;
        // Assembled byte by byte, so the result does not depend on the host's byte order.
        return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
               std::uint32_t(b[3]) << 24;
    }
    std::int32_t I32() { return std::int32_t(U32()); }
    std::uint16_t U16() {
        Need(2);
        const auto* b = reinterpret_cast<const unsigned char*>(m_data.data() + m_pos);
        m_pos += 2;
        return std::uint16_t(b[0] | b[1] << 8);
    }
    std::uint8_t U8() {
        Need(1);
        return std::uint8_t(m_data[m_pos++]);
    }
    // The length prefix is checked against the file first, so a corrupt length becomes a read
    // error rather than an endless request for more bytes.
    std::uint32_t Length(const char* what) {
        const std::uint32_t length = U32();
        if (std::int64_t(m_pos) + std::int64_t(length) > m_file)
            throw EReadError(std::string("Stream read error: ") + what + " length " +
                             std::to_string(length) + " passes the end of the data");
        return length;
    }
    std::string_view Text() {
        const std::uint32_t length = Length("text");
        Need(length);
        // The view points into the caller's buffer and lives only as long as it does.
        const std::string_view text = m_data.substr(m_pos, length);
        m_pos += length;
        return text;
    }
    void Skip(std::int64_t n) {
        Need(n);
        m_pos += std::size_t(n);
    }
    std::int64_t FileLeft() const { return m_file - std::int64_t(m_pos); }
    std::int64_t Position() const { return std::int64_t(m_pos); }

private:
    std::string_view m_data;
    std::int64_t m_file;
    std::size_t m_pos = 0;
};

// ---- text matching

// Upper case of a to z; every other byte stands for itself.
constexpr std::array<unsigned char, 256> kUpper = [] {
    // Built at compile time; only a to z change, so bytes 0x80 and above pass through unchanged.
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[std::size_t(c)] =
            (c >= 'a' && c <= 'z') ? (unsigned char)(c - 'a' + 'A') : (unsigned char)c;
    return table;
}();

inline std::uint64_t Load64(const unsigned char* p) {
    std::uint64_t v;
    // memcpy reads eight bytes at any alignment; both sides of each comparison are loaded the same
    // way, so byte order does not matter.
    std::memcpy(&v, p, 8);
    return v;
}

// Bytes from..n-1 of the field at p against the folded parameter.
inline bool SameFolded(const unsigned char* p, const unsigned char* value,
                       const unsigned char* mask, std::size_t from, std::size_t n) {
    // Each field byte ORed with its mask byte must equal the value byte; for a letter the mask
    // 0x20 forces lower case, so 'A' (0x41) | 0x20 gives 'a' (0x61). Eight bytes at a time, then
    // the tail; from lets callers skip byte 0 already checked.
    std::size_t k = from;
    for (; k + 8 <= n; k += 8)
        if ((Load64(p + k) | Load64(mask + k)) != Load64(value + k))
            return false;
    for (; k < n; ++k)
        if ((p[k] | mask[k]) != value[k])
            return false;
    return true;
}

} // namespace

TTextMatcher::TTextMatcher(std::string_view parameter, std::int32_t flags) {
    // Contains wins when both Contains and Equal are set; an empty Contains parameter, or neither
    // flag, returns with the mode as the member's default leaves it.
    if (flags & MatchFlag::Contains) {
        if (parameter.empty())
            return;
        m_mode = TMode::Contains;
    } else if (flags & MatchFlag::Equal) {
        m_mode = TMode::Equal;
    } else {
        return;
    }
    // m_folded keeps the whole folded parameter for the character-level comparison in Matches.
    m_fold = !(flags & MatchFlag::CaseSensitive);
    m_folded = m_fold ? FoldCase(parameter) : std::string(parameter);
    // Byte comparison alone decides a UTF-8 field when the search is case-sensitive or
    // FoldedOnlyFromAscii accepts the folded parameter.
    m_bytesDecide = !m_fold || FoldedOnlyFromAscii(m_folded);
    m_value.resize(m_folded.size());
    m_mask.resize(m_folded.size());
    for (std::size_t i = 0; i < m_folded.size(); ++i) {
        // kUpper is applied after FoldCase so ASCII letters are upper case before bit 0x20 is set
        // for the value.
        const unsigned char c = m_fold ? kUpper[(unsigned char)m_folded[i]] : m_folded[i];
        // A letter matches in either case: both differ only in bit 0x20. Any other byte,
        // and every byte of a case-sensitive search, matches only itself.
        const bool letter = m_fold && c >= 'A' && c <= 'Z';
        m_mask[i] = char(letter ? 0x20 : 0);
        m_value[i] = char(letter ? (c | 0x20) : c);
    }
}

bool TTextMatcher::Matches(std::string_view field, TTextForm form) const {
    // Order of checks: never-matching mode, the byte path when final for UTF-8, plain ASCII
    // fields, Windows-1252 fields decoded and retried, then UTF-8 with high bytes compared as
    // bytes before folding.
    if (m_mode == TMode::Never)
        return false;
    if (m_bytesDecide && form == TTextForm::Utf8)
        return MatchesBytes(field);
    // Plain ASCII reads the same in both forms, and its case folds byte by byte.
    if (!HasHighByte(field))
        return MatchesBytes(field);
    if (form == TTextForm::Windows1252)
        return Matches(StoredToText(field, form));
    // Equal bytes are equal characters; otherwise only folding can make a match.
    if (MatchesBytes(field))
        return true;
    if (!m_fold)
        return false;
    const std::string folded = FoldCase(field);
    // Equal needs the folded field to equal the folded parameter; Contains needs it anywhere
    // inside.
    return m_mode == TMode::Equal ? folded == m_folded : folded.find(m_folded) != std::string::npos;
}

// Compares raw field bytes against m_value under m_mask, without decoding or folding beyond ASCII
// letters.
bool TTextMatcher::MatchesBytes(std::string_view field) const {
    const auto* p = reinterpret_cast<const unsigned char*>(field.data());
    const auto* value = reinterpret_cast<const unsigned char*>(m_value.data());
    const auto* mask = reinterpret_cast<const unsigned char*>(m_mask.data());
    const std::size_t n = m_value.size();
    switch (m_mode) {
    case TMode::Never:
        return false;
    case TMode::Equal:
        // Equal needs the same length, then every byte.
        return field.size() == n && SameFolded(p, value, mask, 0, n);
    case TMode::Contains:
        break;
    }
    // A parameter longer than the field cannot be inside it; this check also keeps last from
    // wrapping below zero.
    if (n > field.size())
        return false;
    // Candidates are the positions where both the first and the last byte match; only those
    // are compared in full.
    const std::size_t last = field.size() - n;
    // For a 10-byte field and a 3-byte parameter last is 7, so candidate starts are 0 to 7.
    const unsigned char v0 = value[0], m0 = mask[0], vn = value[n - 1], mn = mask[n - 1];
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen start positions at a time: a holds bytes i to i+15 and b bytes i+n-1 to i+n+14, and
    // lanes where both the first and the last byte match are candidates. Requiring i+15 <= last
    // keeps b's final byte within the field.
    if (last >= 15) {
        const __m128i V0 = _mm_set1_epi8(char(v0)), M0 = _mm_set1_epi8(char(m0));
        const __m128i VN = _mm_set1_epi8(char(vn)), MN = _mm_set1_epi8(char(mn));
        for (; i + 15 <= last; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + n - 1));
            const __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, M0), V0),
                                               _mm_cmpeq_epi8(_mm_or_si128(b, MN), VN));
            // Visits set lanes lowest first; bits &= bits - 1 clears the lowest one and ctz gives
            // its offset from i.
            for (unsigned bits = unsigned(_mm_movemask_epi8(hits)); bits != 0; bits &= bits - 1)
                if (SameFolded(p + i + unsigned(__builtin_ctz(bits)), value, mask, 1, n - 1))
                    return true;
        }
    }
#endif
    // Finishes the starts the vector loop left, or all of them without SSE2 or when there are
    // fewer than sixteen.
    for (; i <= last; ++i)
        if ((p[i] | m0) == v0 && (p[i + n - 1] | mn) == vn &&
            SameFolded(p + i, value, mask, 1, n - 1))
            return true;
    return false;
}

bool MatchText(std::string_view field, std::string_view parameter, std::int32_t flags) {
    // Builds a matcher on every call; TSearchQuery builds each one once instead.
    return TTextMatcher(parameter, flags).Matches(field);
}

bool MatchNumber(std::int32_t field, std::int32_t first, std::int32_t second, std::int32_t flags) {
    // The first flag set wins, in the order NumberEqual, Below, Above, Range; with none of them
    // the result is false. A range is inclusive at both ends: 3 to 5 matches 3 and 5.
    if (flags & MatchFlag::NumberEqual)
        return field == first;
    if (flags & MatchFlag::Below)
        return field < first;
    if (flags & MatchFlag::Above)
        return field > first;
    if (flags & MatchFlag::Range)
        return first <= field && field <= second;
    return false;
}

// ---- combining

bool CombineResults(bool accumulated, bool value, std::int32_t op) {
    // Operator bits are tested in the order Or, And, Not, Xor. Not ignores value and negates the
    // accumulator, so with three criteria it flips twice; with none of these bits every
    // combination is false.
    if (op & SearchOperator::Or)
        return accumulated || value;
    if (op & SearchOperator::And)
        return accumulated && value;
    if (op & SearchOperator::Not)
        return !accumulated;
    if (op & SearchOperator::Xor)
        return accumulated != value;
    return false;
}

bool TTrackEntry::Matches(std::int32_t mask, std::int32_t op, int& position,
                          const TMatchFlags& flags, const TSearchParameters& parameters) const {
    // Goes through the same walk as record views, so owned entries and views match alike.
    return MatchTrack(*this, mask, op, position, flags, parameters);
}

bool TTracks::Matches(std::int32_t mask, std::int32_t op, int& position, const TMatchFlags& flags,
                      const TSearchParameters& parameters) const {
    // m_items holds unique_ptrs, so the getter dereferences each one.
    return MatchAnyTrack(
        m_items,
        [](const std::unique_ptr<TTrackEntry>& item) -> const TTrackEntry& { return *item; }, mask,
        op, position, flags, parameters);
}

bool TAlbumEntry::Matches(std::int32_t mask, std::int32_t op, int& position,
                          const TMatchFlags& flags, const TSearchParameters& parameters) const {
    // Tracks.Matches receives the position left after the album's criteria.
    return MatchAlbum(
        *this, [&](int& p) { return Tracks.Matches(mask, op, p, flags, parameters); }, mask, op,
        position, flags, parameters);
}

// ---- record views

namespace {

// A track's fields in stream order; its fixed part plus two length prefixes makes at least 20
// bytes, the bound Parse uses.
void ReadTrack(TViewCursor& c, TRecordView::TTrackView& track) {
    track.Flags = c.I32();
    track.Length = c.U16();
    track.Number = c.U16();
    track.Title = c.Text();
    track.ArtistID = c.I32();
    track.ExtendedData = c.Text();
}

} // namespace

void TRecordView::ReadTracks() {
    // Parses at most once; the cursor's file size is the slice itself, so a short slice is a read
    // error, never a request for more bytes.
    if (!Tracks.empty() || StoredTracks <= 0)
        return;
    // Parse has checked these bytes already.
    TViewCursor c(TrackBytes, std::int64_t(TrackBytes.size()));
    Tracks.resize(std::size_t(StoredTracks));
    for (auto& track : Tracks)
        ReadTrack(c, track);
}

// Returns false when bytes hold only part of the record and the caller must supply more, true once
// the fields are set; data passing the file's end throws EReadError.
bool TRecordView::Parse(std::string_view bytes, std::int64_t fileRemaining, bool withTracks) {
    try {
        TViewCursor c(bytes, fileRemaining);
        StoredID = c.I32();
        Flags = c.I32();
        ID = c.I32();
        DiscID = c.I32();
        Year = c.U16();
        TotalTime = c.U16();
        GenreID = c.I32();
        TrackCount = c.U16();
        Rate = c.U8();
        Revision = c.U8();
        ArtistID = c.I32();
        if (Flags & AlbumFlags::HasTOC) {
            // TrackCount + 1 entries of four bytes: 12 tracks make 52 bytes skipped.
            const std::int64_t toc = (std::int64_t(TrackCount) + 1) * 4;
            if (toc > c.FileLeft())
                throw EReadError("Stream read error: table of contents passes the end of the data");
            c.Skip(toc);
        }
        Title = c.Text();
        ExtendedData = c.Text();
        // Reset after the album fields so a reused view keeps nothing from an earlier record;
        // without tracks Length stays 0.
        Tracks.clear();
        TrackBytes = {};
        TrackTextsHigh = false;
        StoredTracks = 0;
        PictureSize = 0;
        PictureAt = 0;
        Length = 0;
        if (!withTracks)
            return true;
        if (Flags & AlbumFlags::HasTracks) {
            const std::int32_t count = c.I32();
            // Each track needs at least 20 bytes, so an impossible count is rejected before any
            // allocation: 1000 tracks with 15000 bytes left fail.
            if (count < 0 || std::int64_t(count) * 20 > c.FileLeft())
                throw EReadError("Stream read error: track count " + std::to_string(count) +
                                 " passes the end of the data");
            StoredTracks = count;
            const std::int64_t tracksAt = c.Position();
            bool high = false;
            // Deferred tracks are only walked to find their extent and high bytes; ReadTracks
            // parses them later from TrackBytes.
            if (DeferTracks) {
                for (std::int32_t k = 0; k < count; ++k) {
                    c.Skip(8); // flags, length and number
                    const std::string_view title = c.Text();
                    c.Skip(4); // artist
                    const std::string_view notes = c.Text();
                    // High bytes are looked for only when CheckTrackTexts is set; otherwise high
                    // stays false.
                    high = high || (CheckTrackTexts && (HasHighByte(title) || HasHighByte(notes)));
                }
            } else {
                Tracks.resize(std::size_t(count));
                for (auto& track : Tracks) {
                    ReadTrack(c, track);
                    high = high || (CheckTrackTexts &&
                                    (HasHighByte(track.Title) || HasHighByte(track.ExtendedData)));
                }
            }
            TrackTextsHigh = high;
            // Spans exactly the tracks, for TSearchQuery's byte scan and for ReadTracks.
            TrackBytes = bytes.substr(std::size_t(tracksAt), std::size_t(c.Position() - tracksAt));
            // The play order is read to step past it and is not kept.
            c.I32(); // play order: flags and items
            c.Text();
        }
        if (Flags & AlbumFlags::HasPicture) {
            // Only the picture's size and offset are recorded; Length counts through its end so
            // the caller can step to the next record.
            PictureSize = c.Length("picture");
            PictureAt = c.Position();
        }
        Length = c.Position() + PictureSize;
        return true;
    } catch (const TNeedMore&) {
        return false;
    }
}

bool TRecordView::Matches(std::int32_t mask, std::int32_t op, int& position,
                          const TMatchFlags& flags, const TSearchParameters& parameters) const {
    // The view's Tracks stay empty until parsed or read by ReadTracks, in which case MatchAnyTrack
    // finds no track and position stays put.
    const auto same = [](const TTrackView& track) -> const TTrackView& { return track; };
    return MatchAlbum(
        *this, [&](int& p) { return MatchAnyTrack(Tracks, same, mask, op, p, flags, parameters); },
        mask, op, position, flags, parameters);
}

// ---- queries

namespace {

// The steps of one criteria list in the order Evaluate walks them; stops at the first
// parameter of the wrong type and keeps its message.
template <class TCriteria>
void BuildSteps(const TCriteria& criteria, std::int32_t mask, int& p, const TMatchFlags& flags,
                const TSearchParameters& parameters, std::vector<TSearchQuery::TStep>& steps,
                std::string& error) {
    // Mirrors Evaluate's parameter walk. On success error stays empty; on failure the steps built
    // so far remain and p points at the offending parameter.
    for (const auto& criterion : criteria) {
        if (!(mask & criterion.Bit))
            continue;
        TSearchQuery::TStep step;
        step.Bit = criterion.Bit;
        const std::int32_t f = FlagsAt(flags, p);
        if (criterion.Kind == TKind::Text) {
            if (!IsText(parameters, p)) {
                error = Message("Parameter %d must be string", p);
                return;
            }
            step.Text = true;
            step.Matcher = TTextMatcher(std::get<std::string>(parameters[std::size_t(p)]), f);
            ++p;
        } else if (criterion.Kind == TKind::Key) {
            if (!IsInteger(parameters, p)) {
                error = Message("Parameter %d must be LongInt", p);
                return;
            }
            // Key steps become NumberEqual comparisons, so flags at that slot are ignored, as in
            // Evaluate.
            step.Flags = MatchFlag::NumberEqual;
            step.First = std::get<std::int32_t>(parameters[std::size_t(p)]);
            ++p;
        } else if (f & MatchFlag::Range) {
            if (!IsInteger(parameters, p) || !IsInteger(parameters, p + 1)) {
                error = Message("Parameter %d or %d must be LongInt", p, p + 1);
                return;
            }
            step.Flags = f;
            step.First = std::get<std::int32_t>(parameters[std::size_t(p)]);
            step.Second = std::get<std::int32_t>(parameters[std::size_t(p + 1)]);
            p += 2;
        } else {
            if (!IsInteger(parameters, p)) {
                error = Message("Parameter %d must be LongInt", p);
                return;
            }
            step.Flags = f;
            step.First = std::get<std::int32_t>(parameters[std::size_t(p)]);
            ++p;
        }
        steps.push_back(std::move(step));
    }
}

} // namespace

TSearchQuery::TSearchQuery(std::int32_t mask, std::int32_t op, const TMatchFlags& flags,
                           const TSearchParameters& parameters, TTextForm form)
    : m_op(op), m_form(form), m_withTracks(mask & SearchMask::Tracks) {
    // Parameter type errors are stored, not thrown, so construction itself does not throw; Matches
    // throws them only when a record reaches that parameter, tracks' errors only for records with
    // tracks.
    int p = 0;
    BuildSteps(kAlbumCriteria, mask, p, flags, parameters, m_albumSteps, m_albumError);
    // Every track starts where the album's criteria end.
    if (m_withTracks && m_albumError.empty())
        BuildSteps(kTrackCriteria, mask, p, flags, parameters, m_trackSteps, m_trackError);
    // A track field that contains the text lies within the tracks' bytes, so a record whose
    // tracks' bytes do not contain it has no matching track; only the others, and those whose
    // track texts go beyond ASCII (which may match once folded or decoded), are looked at
    // track by track.
    m_scanTrackBytes =
        m_trackSteps.size() == 1 && m_trackSteps[0].Text && m_trackSteps[0].Matcher.Contains();
    // Decoded or folded track texts may match where their bytes do not, so records with high bytes
    // then still need a track-by-track check.
    m_checkTrackTexts = m_scanTrackBytes &&
                        (form == TTextForm::Windows1252 || !m_trackSteps[0].Matcher.BytesDecide());
}

// The steps combined in order; an OR already true or an AND already false cannot change, so
// the remaining steps are not looked at.
template <class TRecord, class TText, class TNumber>
bool TSearchQuery::Evaluate(const std::vector<TStep>& steps, const TRecord& record, TText text,
                            TNumber number) const {
    // A text step uses its prebuilt matcher in the query's form; a numeric step uses MatchNumber
    // with its stored flags.
    const auto one = [&](const TStep& step) {
        return step.Text
                   ? step.Matcher.Matches(text(record, step.Bit), m_form)
                   : MatchNumber(number(record, step.Bit), step.First, step.Second, step.Flags);
    };
    // No steps means false: a mask with only track bits gives an album result of false, leaving
    // the decision to the tracks.
    if (steps.empty())
        return false;
    const bool orOp = m_op & SearchOperator::Or;
    // And counts only when Or is absent, matching the order CombineResults tests them; stopping
    // early is possible because compiled steps consume no parameters.
    const bool andOp = !orOp && (m_op & SearchOperator::And);
    bool accumulated = one(steps[0]);
    for (std::size_t k = 1; k < steps.size(); ++k) {
        if ((orOp && accumulated) || (andOp && !accumulated))
            return accumulated;
        accumulated = CombineResults(accumulated, one(steps[k]), m_op);
    }
    return accumulated;
}

bool TSearchQuery::Matches(TRecordView& record) const {
    // An album parameter error is thrown for every record matched.
    if (!m_albumError.empty())
        throw EInvalidSearchParameter(m_albumError);
    const bool album = Evaluate(
        m_albumSteps, record,
        [](const TRecordView& r, std::int32_t bit) {
            return bit == SearchMask::AlbumTitle ? r.Title : r.ExtendedData;
        },
        [](const TRecordView& r, std::int32_t bit) { return AlbumNumber(r, bit); });
    // Without track criteria or without stored tracks the album result stands alone.
    if (!m_withTracks || record.StoredTracks <= 0)
        return album;
    if (!m_trackError.empty())
        throw EInvalidSearchParameter(m_trackError);
    if (album)
        return true; // the tracks' result is ORed in
    // The byte scan ends the search early unless track texts with high bytes need checking; when
    // the tracks' bytes lack the text, no track can contain it.
    if (m_scanTrackBytes && !(m_checkTrackTexts && record.TrackTextsHigh) &&
        !m_trackSteps[0].Matcher.MatchesBytes(record.TrackBytes))
        return false;
    // Does nothing when the tracks are already parsed; it fills the record, which is why the
    // record is not const.
    record.ReadTracks();
    const auto text = [](const TRecordView::TTrackView& t, std::int32_t bit) {
        return bit == SearchMask::TrackTitle ? t.Title : t.ExtendedData;
    };
    const auto number = [](const TRecordView::TTrackView& t, std::int32_t bit) {
        return bit == SearchMask::TrackLength ? std::int32_t(MinSecToSeconds(t.Length))
                                              : t.ArtistID;
    };
    // One matching track is enough.
    for (const auto& track : record.Tracks)
        if (Evaluate(m_trackSteps, track, text, number))
            return true;
    return false;
}
