// The search query language over album and track fields.
#include "albumdb/AlbumRecord.h"

#include <cstdio>

namespace {

enum class TKind { Text, Number, Key };

struct TCriterion {
    std::int32_t Bit;
    TKind Kind;
};

constexpr TCriterion kAlbumCriteria[] = {
    {SearchMask::AlbumTitle, TKind::Text},   {SearchMask::Year, TKind::Number},
    {SearchMask::TotalTime, TKind::Number},  {SearchMask::Genre, TKind::Key},
    {SearchMask::TrackCount, TKind::Number}, {SearchMask::Rate, TKind::Number},
    {SearchMask::AlbumArtist, TKind::Key},   {SearchMask::AlbumNotes, TKind::Text},
};

constexpr TCriterion kTrackCriteria[] = {
    {SearchMask::TrackTitle, TKind::Text},
    {SearchMask::TrackLength, TKind::Number},
    {SearchMask::TrackArtist, TKind::Key},
    {SearchMask::TrackNotes, TKind::Text},
};

std::string Message(const char* format, int a, int b = 0) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

bool IsInteger(const TSearchParameters& parameters, int p) {
    return p >= 0 && p < int(parameters.size()) &&
           std::holds_alternative<std::int32_t>(parameters[std::size_t(p)]);
}

bool IsText(const TSearchParameters& parameters, int p) {
    return p >= 0 && p < int(parameters.size()) &&
           std::holds_alternative<std::string>(parameters[std::size_t(p)]);
}

std::int32_t FlagsAt(const TMatchFlags& flags, int p) {
    return p >= 0 && p < int(flags.size()) ? flags[std::size_t(p)] : 0;
}

// Evaluates one criterion at position p against the field value; advances p.
template <class TGetText, class TGetNumber>
bool Evaluate(const TCriterion& criterion, int& p, const TMatchFlags& flags,
              const TSearchParameters& parameters, TGetText text, TGetNumber number) {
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
        accumulated = first ? r : CombineResults(accumulated, r, op);
        first = false;
    }
    return accumulated;
}

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    return true;
}

bool ContainsIgnoringCase(const std::string& field, const std::string& part) {
    if (part.size() > field.size())
        return false;
    const char first = Upper(part[0]);
    const std::size_t last = field.size() - part.size();
    for (std::size_t i = 0; i <= last; ++i) {
        if (Upper(field[i]) != first)
            continue;
        std::size_t k = 1;
        while (k < part.size() && Upper(field[i + k]) == Upper(part[k]))
            ++k;
        if (k == part.size())
            return true;
    }
    return false;
}

} // namespace

bool MatchText(const std::string& field, const std::string& parameter, std::int32_t flags) {
    const bool caseSensitive = flags & MatchFlag::CaseSensitive;
    if (flags & MatchFlag::Contains) {
        if (parameter.empty())
            return false;
        return caseSensitive ? field.find(parameter) != std::string::npos
                             : ContainsIgnoringCase(field, parameter);
    }
    if (flags & MatchFlag::Equal)
        return caseSensitive ? field == parameter : EqualIgnoringCase(field, parameter);
    return false;
}

bool MatchNumber(std::int32_t field, std::int32_t first, std::int32_t second, std::int32_t flags) {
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

bool CombineResults(bool accumulated, bool value, std::int32_t op) {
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
    if (!(mask & SearchMask::Tracks))
        return false;
    return EvaluateAll(
        kTrackCriteria, mask, op, position, flags, parameters,
        [this](std::int32_t bit) -> const std::string& {
            return bit == SearchMask::TrackTitle ? Title : ExtendedData;
        },
        [this](std::int32_t bit) -> std::int32_t {
            return bit == SearchMask::TrackLength ? MinSecToSeconds(Length) : ArtistID;
        });
}

bool TTracks::Matches(std::int32_t mask, std::int32_t op, int& position, const TMatchFlags& flags,
                      const TSearchParameters& parameters) const {
    if (!(mask & SearchMask::Tracks))
        return false;
    const int start = position;
    bool any = false;
    for (const auto& entry : m_items) {
        int p = start;
        if (entry->Matches(mask, op, p, flags, parameters))
            any = true;
        position = p;
    }
    return any;
}

bool TAlbumEntry::Matches(std::int32_t mask, std::int32_t op, int& position,
                          const TMatchFlags& flags, const TSearchParameters& parameters) const {
    bool accumulated = EvaluateAll(
        kAlbumCriteria, mask, op, position, flags, parameters,
        [this](std::int32_t bit) -> const std::string& {
            return bit == SearchMask::AlbumTitle ? Title : ExtendedData;
        },
        [this](std::int32_t bit) -> std::int32_t {
            switch (bit) {
            case SearchMask::Year:
                return Year;
            case SearchMask::TotalTime:
                return MinSecToSeconds(TotalTime);
            case SearchMask::Genre:
                return GenreID;
            case SearchMask::TrackCount:
                return TrackCount;
            case SearchMask::Rate:
                return Rate;
            default:
                return ArtistID;
            }
        });
    if (mask & SearchMask::Tracks) {
        const bool tracks = Tracks.Matches(mask, op, position, flags, parameters);
        accumulated = accumulated || tracks;
    }
    return accumulated;
}
