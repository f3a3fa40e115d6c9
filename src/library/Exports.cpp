#include "library/Exports.h"

#include "albumdb/AlbumRecord.h"
#include "albumdb/CategoriesAndBands.h"
#include "cddb/XmcdRecord.h"
#include "foundation/RegSettings.h"
#include "foundation/SharedServices.h"
#include "foundation/ShownText.h"
#include "foundation/TunoraSettings.h"
#include "foundation/Version.h"
#include "library/ExportFile.h"
#include "library/IniFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <type_traits>

namespace {

const char* const Placeholder = "!@#";

std::string ArtistName(std::int32_t artistID, const TExportContext& context,
                       const std::string& missing) {
    const std::string* name = context.ArtistName(artistID);
    return name ? *name : missing;
}

std::string GenreName(std::int32_t genreID, const TExportContext& context,
                      const std::string& missing) {
    const std::string* name = context.GenreName(genreID);
    return name ? *name : missing;
}

// Room that a number or a track length may take in a line.
constexpr std::size_t NumberRoom = 10;
constexpr std::size_t MinSecRoom = 2 * NumberRoom + 1;

constexpr char TwoDigits[] =
    "0001020304050607080910111213141516171819202122232425262728293031323334"
    "3536373839404142434445464748495051525354555657585960616263646566676869"
    "707172737475767778798081828384858687888990919293949596979899";

// Room a line writer may use past the end of its line.
constexpr std::size_t LineSlack = 32;
constexpr char SlackBlanks[LineSlack + 1] = "                                ";

// Puts text into room reserved beforehand; the writer reserves room for everything it puts.
// Inlined so that the position stays in a register while a line is written.
class TTextOut {
public:
    explicit TTextOut(char* at) : m_at(at) {}
    [[gnu::always_inline]] char* At() const { return m_at; }
    [[gnu::always_inline]] void Put(char c) { *m_at++ = c; }
    [[gnu::always_inline]] void Put(std::string_view text) {
        if (!text.empty())
            std::memcpy(m_at, text.data(), text.size());
        m_at += text.size();
    }
    [[gnu::always_inline]] void Repeat(char c, std::size_t count) {
        std::memset(m_at, c, count);
        m_at += count;
    }
    // Text followed by blanks up to width.
    [[gnu::always_inline]] void Padded(std::string_view text, std::size_t width) {
        Put(text);
        if (text.size() < width)
            Blanks(width - text.size());
    }
    // Short runs of blanks are copied as one block of LineSlack bytes, the rest of which the
    // line's next text overwrites (or which is left past the line's end).
    [[gnu::always_inline]] void Blanks(std::size_t count) {
        if (count <= LineSlack)
            std::memcpy(m_at, SlackBlanks, LineSlack);
        else
            std::memset(m_at, ' ', count);
        m_at += count;
    }
    // In decimal; at least two digits (zero-padded) when twoDigits. Numbers below 100 (track
    // numbers, minutes, seconds) come from a table.
    [[gnu::always_inline]] void Number(unsigned value, bool twoDigits = false) {
        if (value >= 100) {
            m_at = std::to_chars(m_at, m_at + NumberRoom, value).ptr;
        } else if (value >= 10 || twoDigits) {
            std::memcpy(m_at, TwoDigits + 2 * value, 2);
            m_at += 2;
        } else {
            Put(char('0' + value));
        }
    }
    // As FormatMinSec writes it: two digits at least for each part.
    [[gnu::always_inline]] void Time(MinSec value) {
        Number(value >> 8, true);
        Put(':');
        Number(value & 0xFF, true);
    }

private:
    char* m_at;
};

// One line of at most size bytes (line break not counted) into sink, put by write(TTextOut&).
// The room reserved includes LineSlack bytes past the line.
template <class TSink, class TWrite> void WriteLine(TSink& sink, std::size_t size, TWrite&& write) {
    char* const begin = sink.Begin(size + LineSlack);
    TTextOut out(begin);
    write(out);
    assert(std::size_t(out.At() - begin) <= size);
    sink.End(out.At());
}

// A line made of the parts, one after another.
template <class TSink> void Emit(TSink& sink, std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (const auto part : parts)
        size += part.size();
    WriteLine(sink, size, [&parts](TTextOut& out) {
        for (const auto part : parts)
            out.Put(part);
    });
}

template <class TSink> void Emit(TSink& sink, std::string_view line) {
    Emit(sink, {line});
}

// Where the line writers put their lines: Begin(size) gives room for one line of at most size
// bytes, End takes the end of what was put there and finishes the line.
class TListSink {
public:
    char* Begin(std::size_t size) {
        if (m_line.size() < size)
            m_line.resize(size);
        return m_line.data();
    }
    void End(const char* end) {
        m_lines.emplace_back(m_line.data(), std::size_t(end - m_line.data()));
    }
    TStringList Take() { return std::move(m_lines); }

private:
    std::string m_line;
    TStringList m_lines;
};

// Lines straight into the file's buffer, each ended by CR LF.
class TFileSink {
public:
    explicit TFileSink(TExportFile& file) : m_file(file) {}
    char* Begin(std::size_t size) { return m_file.Reserve(size + 2); }
    void End(char* end) {
        end[0] = '\r';
        end[1] = '\n';
        m_file.Commit(end + 2);
    }

private:
    TExportFile& m_file;
};

const TTrackEntry* TrackAt(const TAlbumEntry& album, int n) {
    return n >= 1 && n <= album.Tracks.Count() ? &album.Tracks.Track(n) : nullptr;
}

// Fields of the one-line formats keep to their line: a line break becomes a blank.
std::string OneLine(const std::string& text) {
    if (text.find_first_of("\r\n") == std::string::npos)
        return text;
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            result += ' ';
        } else {
            result += text[i];
        }
    }
    return result;
}

// A text as the text exports show it (control characters escaped, a one-line field kept to
// its line); the text itself, without a copy, when nothing changes.
std::string_view Shown(std::string_view text, std::string& buffer, bool oneLine = true) {
    if (!NeedsShowing(text, !oneLine))
        return text;
    buffer = oneLine ? ShownField(text) : ShownLine(text);
    return buffer;
}

std::string VersionText() {
    return "Tunora v" + std::string(ProgramVersion.Version);
}

std::string NoDoubleQuotes(std::string text) {
    std::replace(text.begin(), text.end(), '"', '\'');
    return text;
}

void ReplacePlaceholder(std::string& line, const std::string& text) {
    const std::size_t at = line.find(Placeholder);
    if (at != std::string::npos)
        line.replace(at, 3, text);
}

std::string Hex2(int value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// A Windows colour (0x00BBGGRR) as the six digits RRGGBB.
std::string HtmlColor(int color) {
    return Hex2(color) + Hex2(color >> 8) + Hex2(color >> 16);
}

std::string AttributeText(const std::string& text) {
    std::string result;
    for (const char c : HtmlText(text))
        result += c == '"' ? std::string("&quot;") : std::string(1, c);
    return result;
}

std::string BodyLine(const THtmlOptions& options) {
    std::string body = "<BODY";
    if (options.Flags & HtmlExportFlag::BackgroundColor)
        body += " BGCOLOR=\"#" + HtmlColor(options.BackgroundColor) + "\"";
    if (options.Flags & HtmlExportFlag::TextColor)
        body += " TEXT=\"#" + HtmlColor(options.TextColor) + "\"";
    body += ">";
    return body;
}

void ApplyBodyOptions(TStringList& page, std::size_t index, const THtmlOptions& options) {
    page.at(index) = BodyLine(options);
}

std::string StyleSheetLink(const THtmlOptions& options) {
    std::string link = "<link rel=STYLESHEET href=\"!@#\" type=\"text/css\">";
    ReplacePlaceholder(link, AttributeText(options.StyleSheet));
    return link;
}

void InsertStyleSheetLink(TStringList& page, const THtmlOptions& options) {
    if (!(options.Flags & HtmlExportFlag::StyleSheet))
        return;
    const auto head = std::find(page.begin(), page.end(), "</HEAD>");
    page.insert(head, StyleSheetLink(options));
}

// Inserts lines just before the page's "</BODY>" line.
void InsertBeforeBodyEnd(TStringList& page, const TStringList& lines) {
    const auto end = std::find(page.begin(), page.end(), "</BODY>");
    page.insert(end, lines.begin(), lines.end());
}

const TStringList AlbumPageTemplate = {
    "<HTML>",
    "<HEAD>",
    "<TITLE>!@#</TITLE>",
    "</HEAD>",
    "<BODY>",
    "<TABLE ALIGN=\"CENTER\" CELLSPACING=8>",
    "       <TR>",
    "           <TD COLSPAN=3 ALIGN=\"CENTER\">",
    "               <H3>!@#</H3>",
    "           </TD>",
    "       </TR>",
    "       <TR>",
    "           <TD ALIGN=\"CENTER\">",
    "               Genre : !@#",
    "           </TD>",
    "           <TD>",
    "           </TD>",
    "           <TD ALIGN=\"CENTER\">",
    "               Length : !@#",
    "           </TD>",
    "       </TR>",
    "       <TR>",
    "           <TD ALIGN=\"LEFT\">",
    "               Out Date : !@#",
    "           </TD>",
    "           <TD ALIGN=\"CENTER\">",
    "           \tTracks : !@#",
    "           </TD>",
    "           <TD ALIGN=\"RIGHT\">",
    "               Rate : !@#%",
    "           </TD>",
    "       </TR>",
    "       <TR>",
    "       </TR>",
    "       <TR>",
    "           <TD ALIGN=\"CENTER\" COLSPAN=3>",
    "           </TD>",
    "       </TR>",
    "</TABLE>",
    "</BODY>",
    "</HTML>",
};

const TStringList FramePage = {
    "<HTML>",
    "<!--CD Catalogue Generated By Tunora ",
    "\tMain Page. Contains :",
    "\t\tTwo Frames",
    "\t\t\tLeft - The CD Listing (sorted)",
    "\t\t\tRight - Info About The Specified CD,",
    "\t\t\t\t  Or Default When No Disc Selected",
    "-->",
    "<HEAD>",
    "<TITLE> CD Catalogue </TITLE>",
    "</HEAD>",
    "<FRAMESET COLS=\"25%,75%\">",
    "\t\t<FRAME NAME=\"CDsListing\" SRC=\"CDLIST.HTM\" SCROLLING=AUTO>",
    "\t\t<FRAME NAME=\"CDInfo\" SRC=\"DEFCDINF.HTM\" SCROLLING=AUTO>",
    "</FRAMESET>",
    "</HTML>",
};

const TStringList CoverPage = {
    "<HTML>",
    "<!--",
    "Tunora Generated Page.",
    "This page is shown when no cd was selected.",
    "-->",
    "<HEAD>",
    "<TITLE> Tunora Catalogue Default View </TITLE>",
    "</HEAD>",
    "<BODY>",
    "<BR><BR><BR>",
    "<TABLE ALIGN=\"CENTER\">",
    "<TR>",
    "<TD>",
    "<H1><I>",
    "<FONT COLOR=\"#0000FF\">",
    "Tunora Catalogue Cover",
    "</FONT>",
    "</I></H1>",
    "</TD>",
    "</TR>",
    "</TABLE>",
    "<P ALIGN=\"CENTER\">",
    "<BR><BR><BR><BR><BR>",
    "<B>",
    "Artists found in database : !@#",
    "<BR><BR>",
    "Entries Generated : !@#",
    "</B>",
    "<BR><BR><BR><BR><BR><BR>",
    "Made with <A HREF=\"INDEX.HTM\" TARGET=\"_top\">Tunora</A>, the CD player with an album "
    "library.",
    "</BODY>",
    "</HTML>",
};

const TStringList ListingPage = {
    "<HTML>",
    "<!--Tunora Generated Page.",
    "Disc Listing-->",
    "<HEAD>",
    "<TITLE> Disc Listing </TITLE>",
    "</HEAD>",
    "<BODY>",
    "<P ALIGN=\"CENTER\">",
    "<BR>",
    "<A HREF=\"DEFCDINF.HTM\" TARGET=\"CDInfo\" >Catalogue Cover</A>",
    "</P>",
    "</BODY>",
    "</HTML>",
};

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string WithSlash(const std::string& folder) {
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

} // namespace

const std::string* TExportContext::ArtistName(std::int32_t id) const {
    if (m_artists) {
        const auto it = m_artists->find(id);
        return it == m_artists->end() ? nullptr : it->second;
    }
    const TBandEntry* band = Bands.FindByID(id);
    return band ? &band->Name : nullptr;
}

const std::string* TExportContext::GenreName(std::int32_t id) const {
    if (m_genres) {
        const auto it = m_genres->find(id);
        return it == m_genres->end() ? nullptr : it->second;
    }
    const TMusicCategoryEntry* genre = Genres.FindByID(id);
    return genre ? &genre->Name : nullptr;
}

void TExportContext::IndexNames() {
    // The first entry of a key wins, as FindByID finds it.
    auto artists = std::make_shared<TNameIndex>();
    for (int i = 0; i < Bands.Count(); ++i)
        artists->try_emplace(Bands.Item(i).ID, &Bands.Item(i).Name);
    auto genres = std::make_shared<TNameIndex>();
    for (int i = 0; i < Genres.Count(); ++i)
        genres->try_emplace(Genres.Item(i).ID, &Genres.Item(i).Name);
    m_artists = std::move(artists);
    m_genres = std::move(genres);
}

void ReadExportSettings(TRegSettings& settings, TExportContext& context) {
    context.TextFields = settings.Read(Setting::TextExport);
    context.DelimiterSetting = settings.Read(Setting::TextCommaDelimitedExport);
    context.Html.Flags = settings.Read(Setting::HTMLExport);
    context.Html.StyleSheet = settings.Read(Setting::HTMLCSS);
    context.Html.BackgroundColor = settings.Read(Setting::HTMLBGColor);
    context.Html.TextColor = settings.Read(Setting::HTMLTextColor);
    context.Html.TableBorder = settings.ReadWithin(Setting::HTMLTableBorder);
}

// ---- plain and delimited text, audio file record

namespace {

constexpr std::size_t LabelWidth = 25;

// The text of an album, line by line; version is the "Generated By" text.
template <class TSink>
void WriteAlbumText(TSink& sink, const TAlbumEntry& album, int fields,
                    const TExportContext& context, std::string_view version) {
    namespace F = TextExportField;
    const auto rule = [&sink] { WriteLine(sink, 75, [](TTextOut& out) { out.Repeat('-', 75); }); };
    // "label<blanks>:<tab>value", the value put by put(TTextOut&) in at most room bytes.
    const auto labelled = [&sink](std::string_view label, std::size_t room, auto&& put) {
        WriteLine(sink, std::max(label.size(), LabelWidth) + 2 + room, [&](TTextOut& out) {
            out.Padded(label, LabelWidth);
            out.Put(":\t");
            put(out);
        });
    };
    std::string shownBuffer, artistBuffer;
    const auto labelledText = [&labelled, &shownBuffer](std::string_view label,
                                                        std::string_view text,
                                                        bool oneLine = true) {
        text = Shown(text, shownBuffer, oneLine);
        labelled(label, text.size(), [text](TTextOut& out) { out.Put(text); });
    };
    const auto labelledNumber = [&labelled](std::string_view label, unsigned value,
                                            std::string_view suffix = {}) {
        labelled(label, NumberRoom + suffix.size(), [value, suffix](TTextOut& out) {
            out.Number(value);
            out.Put(suffix);
        });
    };
    rule();
    if (fields & F::AlbumName)
        labelledText("Album Name", album.Title);
    if (fields & F::ArtistName) {
        const std::string* name = context.ArtistName(album.ArtistID);
        labelledText("Artist Name", name ? std::string_view(*name) : "Unknown");
    }
    if (fields & F::MusicGenre) {
        const std::string* name = context.GenreName(album.GenreID);
        labelledText("Music Genre", name ? std::string_view(*name) : "misc");
    }
    if (fields & F::AlbumLength)
        labelled("Album Length", MinSecRoom,
                 [&album](TTextOut& out) { out.Time(album.TotalTime); });
    if (fields & F::AlbumOutDate)
        labelledNumber("Album Out Date", album.Year);
    if (fields & F::NumberOfTracks)
        labelledNumber("Number Of Tracks", album.TrackCount);
    if (fields & F::DiscRate)
        labelledNumber("DiscRate", album.Rate, "%");
    if (fields & F::Notes) {
        // The notes' lines, split at CR LF as SplitLines splits them: the first one
        // labelled, the others indented below it.
        std::string_view rest = album.ExtendedData;
        const auto nextLine = [&rest] {
            const std::size_t end = rest.find("\r\n");
            const std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
            return line;
        };
        labelledText("Notes", nextLine(), false);
        while (!rest.empty()) {
            const std::string_view line = Shown(nextLine(), shownBuffer, false);
            WriteLine(sink, 25 + line.size(), [line](TTextOut& out) {
                out.Put('\t');
                out.Repeat(' ', 24);
                out.Put(line);
            });
        }
    }
    rule();
    if (fields & F::TrackList) {
        for (int n = 1; n <= album.Tracks.Count(); ++n) {
            const TTrackEntry& track = album.Tracks.Track(n);
            const std::string* artistName =
                (fields & F::TrackArtist) ? context.ArtistName(track.ArtistID) : nullptr;
            const std::string_view title = Shown(track.Title, shownBuffer);
            const std::optional<std::string_view> artist =
                artistName ? std::optional(Shown(*artistName, artistBuffer)) : std::nullopt;
            const std::size_t size = 1 + NumberRoom + 2 + std::max<std::size_t>(title.size(), 30) +
                                     1 + MinSecRoom + 1 + (artist ? artist->size() : 0);
            WriteLine(sink, size, [&](TTextOut& out) {
                if (fields & F::TrackNumber) {
                    if (track.Number < 10)
                        out.Put(' ');
                    out.Number(track.Number);
                    out.Put(".\t");
                }
                if (fields & F::TrackTitle) {
                    out.Padded(title, 30);
                    out.Put('\t');
                }
                if (fields & F::TrackLength) {
                    const char* start = out.At();
                    out.Time(track.Length);
                    const std::size_t length = std::size_t(out.At() - start);
                    if (length < 6)
                        out.Blanks(6 - length);
                    out.Put('\t');
                }
                if (artist)
                    out.Put(*artist);
            });
        }
    }
    if (fields & F::GeneratedBy)
        labelledText("Generated By", version);
}

} // namespace

std::optional<TStringList> ExportAlbumText(const TAlbumEntry& album, int fields,
                                           const TExportContext& context) {
    if (fields == 0)
        return std::nullopt;
    TListSink sink;
    WriteAlbumText(sink, album, fields, context, VersionText());
    return sink.Take();
}

std::string DelimiterFor(int setting) {
    switch (setting) {
    case 0:
        return ",";
    case 1:
        return "\t";
    default:
        return "Error";
    }
}

std::string ExportDelimitedLine(const TAlbumEntry& album, const std::string& delimiter,
                                const TExportContext& context) {
    std::string line = QuoteText(ShownField(album.Title));
    line += delimiter + QuoteText(ShownField(ArtistName(album.ArtistID, context, "Unknown")));
    for (int n = 1; n <= album.Tracks.Count(); ++n)
        line += delimiter + QuoteText(ShownField(album.Tracks.Track(n).Title));
    for (int n = 1; n <= album.Tracks.Count(); ++n)
        line += delimiter + QuoteText(FormatMinSec(album.Tracks.Track(n).Length));
    line += delimiter + QuoteText(ShownField(GenreName(album.GenreID, context, "Unknown")));
    line += delimiter + QuoteText(VersionText());
    return line;
}

std::string ExportAudioFileLine(const TAlbumEntry& album, const TExportContext& context) {
    const auto field = [](const std::string& text) {
        return QuoteText(NoDoubleQuotes(OneLine(text)));
    };
    std::string titles, lengths;
    for (int n = 1; n <= album.Tracks.Count(); ++n) {
        if (n > 1) {
            titles += '\x1d';
            lengths += '\x1d';
        }
        // Escaped before they are joined: the separator is a control character of the format.
        titles += ShownField(album.Tracks.Track(n).Title);
        lengths += FormatMinSec(album.Tracks.Track(n).Length);
    }
    const std::string* genre = context.GenreName(album.GenreID);
    const int revision = album.Revision >= 128 ? 0 : album.Revision;
    return field(ShownField(album.Title)) + "," +
           field(ShownField(ArtistName(album.ArtistID, context, "Unknown"))) + "," + field(titles) +
           "," + field(lengths) + "," +
           field(genre ? GenreToCategory(*genre) : std::string("misc")) + "," +
           std::to_string(revision) + "," + field(VersionText());
}

// ---- CDPLAYER.INI

std::string CdPlayerIniSectionName(std::int32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<std::uint32_t>(id));
    return text;
}

TStringList ExportCdPlayerIniEntry(const TAlbumEntry& album, const TExportContext& context) {
    TStringList lines;
    lines.push_back("[" + CdPlayerIniSectionName(album.ID) + "]");
    lines.emplace_back("EntryType=1");
    lines.push_back("artist=" + OneLine(ArtistName(album.ArtistID, context, "Unknown")));
    lines.push_back("title=" + OneLine(album.Title));
    lines.push_back("numtracks=" + std::to_string(album.TrackCount));
    for (int i = 1; i <= album.TrackCount; ++i) {
        const TTrackEntry* track = TrackAt(album, i);
        lines.push_back(std::to_string(i - 1) + "=" + (track ? OneLine(track->Title) : ""));
    }
    lines.push_back("order=" + album.Tracks.PlayOrder.Items);
    lines.push_back("numplay=" + std::to_string(album.Tracks.PlayOrder.Count()));
    return lines;
}

std::string CdPlayerIniPath(const std::string& fileName) {
    const std::string name = fileName.empty() ? std::string("CDPLAYER.INI") : fileName;
    if (name.find('/') != std::string::npos)
        return name;
    return WithSlash(WindowsDirectory()) + name;
}

bool HasCdPlayerIniEntry(const TIniFile& ini, std::int32_t id) {
    return !ini.ReadString(CdPlayerIniSectionName(id), "0").empty();
}

bool HasCdPlayerIniEntry(const std::string& fileName, std::int32_t id) {
    return HasCdPlayerIniEntry(TIniFile(CdPlayerIniPath(fileName)), id);
}

bool ImportCdPlayerIniEntry(const TIniFile& ini, std::int32_t id, TAlbumEntry& album,
                            TBands& bands) {
    const std::string section = CdPlayerIniSectionName(id);
    if (ini.ReadString(section, "0").empty())
        return false;
    album.SetModified();
    const std::string artist = ini.ReadString(section, "artist");
    TBandEntry* band = bands.FindByName(artist);
    if (!band && !artist.empty())
        band = bands.AddName(artist);
    if (band)
        album.ArtistID = band->ID;
    const std::string title = ini.ReadString(section, "title");
    if (!title.empty())
        album.Title = title;
    for (int i = 1; i <= album.TrackCount && i <= album.Tracks.Count(); ++i) {
        const std::string trackTitle = ini.ReadString(section, std::to_string(i - 1));
        if (!trackTitle.empty())
            album.Tracks.Track(i).Title = trackTitle;
    }
    return true;
}

bool ImportCdPlayerIniEntry(const std::string& fileName, std::int32_t id, TAlbumEntry& album,
                            TBands& bands) {
    return ImportCdPlayerIniEntry(TIniFile(CdPlayerIniPath(fileName)), id, album, bands);
}

// ---- HTML

std::string HtmlText(const std::string& text) {
    if (text.find_first_of("<>&") == std::string::npos)
        return text;
    std::string result;
    result.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<')
            result += "&lt;";
        else if (c == '>')
            result += "&gt;";
        else if (c == '&' && i + 1 < text.size() &&
                 (std::isalnum(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '#'))
            result += "&amp;";
        else
            result += c;
    }
    return result;
}

namespace {

// The album page, line by line: the template with its placeholders filled, the notes before
// the template's line 37, the track table before "</BODY>", the body options on the body
// line and the style-sheet link before "</HEAD>".
template <class TSink>
void WriteAlbumPage(TSink& sink, const TAlbumEntry& album, const TExportContext& context) {
    constexpr std::size_t NotesLine = 36;
    constexpr std::size_t BodyEndLine = 39;
    const std::string heading =
        HtmlText(ArtistName(album.ArtistID, context, "Unknown") + " / " + album.Title);
    const auto filled = [&sink](std::size_t index, std::string_view text) {
        const std::string_view line = AlbumPageTemplate[index];
        const std::size_t at = line.find(Placeholder);
        Emit(sink, {line.substr(0, at), text, line.substr(at + 3)});
    };
    for (std::size_t i = 0; i < NotesLine; ++i) {
        switch (i) {
        case 2:
        case 8:
            filled(i, heading);
            break;
        case 3:
            if (context.Html.Flags & HtmlExportFlag::StyleSheet)
                Emit(sink, StyleSheetLink(context.Html));
            Emit(sink, AlbumPageTemplate[i]);
            break;
        case 4:
            Emit(sink, BodyLine(context.Html));
            break;
        case 13:
            filled(i, HtmlText(GenreName(album.GenreID, context, "Unknown")));
            break;
        case 18:
            filled(i, FormatMinSec(album.TotalTime));
            break;
        case 23:
            filled(i, std::to_string(album.Year));
            break;
        case 26:
            filled(i, std::to_string(album.TrackCount));
            break;
        case 29:
            filled(i, std::to_string(album.Rate));
            break;
        default:
            Emit(sink, AlbumPageTemplate[i]);
        }
    }
    Emit(sink, LineBreaksToHtml(HtmlText(album.ExtendedData)));
    for (std::size_t i = NotesLine; i < BodyEndLine; ++i)
        Emit(sink, AlbumPageTemplate[i]);

    Emit(sink, "<BR>");
    Emit(sink, "<TABLE ALIGN=\"CENTER\" BORDER=" + std::to_string(context.Html.TableBorder) + ">");
    Emit(sink, "<TR>");
    Emit(sink, "<TH ALIGN=\"CENTER\">N</TH>");
    Emit(sink, "<TH ALIGN=\"CENTER\">Track Name</TH>");
    Emit(sink, "<TH ALIGN=\"CENTER\">Track Length</TH>");
    Emit(sink, "</TR>");
    constexpr std::string_view Cell = "<TD ALIGN=\"CENTER\">";
    for (int n = 1; n <= album.Tracks.Count(); ++n) {
        const TTrackEntry& track = album.Tracks.Track(n);
        Emit(sink, "<TR>");
        WriteLine(sink, Cell.size() + NumberRoom + 5, [&track, Cell](TTextOut& out) {
            out.Put(Cell);
            out.Number(track.Number);
            out.Put("</TD>");
        });
        Emit(sink, {Cell, HtmlText(track.Title), "</TD>"});
        WriteLine(sink, Cell.size() + MinSecRoom + 5, [&track, Cell](TTextOut& out) {
            out.Put(Cell);
            out.Time(track.Length);
            out.Put("</TD>");
        });
        Emit(sink, "</TR>");
    }
    Emit(sink, "</TABLE>");
    for (std::size_t i = BodyEndLine; i < AlbumPageTemplate.size(); ++i)
        Emit(sink, AlbumPageTemplate[i]);
}

} // namespace

TStringList ExportAlbumHtml(const TAlbumEntry& album, const TExportContext& context) {
    TListSink sink;
    WriteAlbumPage(sink, album, context);
    return sink.Take();
}

bool ExportLibraryHtml(const std::string& folder, const TLibraryTree& tree,
                       const TAlbumLoader& load, const TCatalogueCounts& counts,
                       const TExportContext& settings) {
    TExportContext context = settings;
    context.IndexNames();
    if (tree.empty() || !IsDirectory(folder))
        return false;
    const std::string dir = WithSlash(folder);

    SaveLinesToFile(FramePage, dir + "INDEX.HTM");

    TStringList cover = CoverPage;
    ReplacePlaceholder(cover[24], std::to_string(counts.Artists));
    ReplacePlaceholder(cover[26], std::to_string(counts.Albums));
    ApplyBodyOptions(cover, 8, context.Html);
    InsertStyleSheetLink(cover, context.Html);
    SaveLinesToFile(cover, dir + "DEFCDINF.HTM");

    TStringList listing = ListingPage;
    ApplyBodyOptions(listing, 6, context.Html);
    InsertStyleSheetLink(listing, context.Html);
    TStringList entries;
    entries.emplace_back("<UL TYPE=\"CIRCLE\">");
    int pageNumber = 0;
    for (const auto& heading : tree) {
        entries.push_back("<LI>" + HtmlText(heading.Text));
        entries.emplace_back("<UL TYPE=\"CIRCLE\">");
        for (const auto& node : heading.Albums) {
            const std::shared_ptr<const TAlbumEntry> album = load ? load(node.ID) : nullptr;
            if (!album)
                throw EBadTreeNodes();
            char name[32];
            std::snprintf(name, sizeof name, "exprt%.03d.HTM", pageNumber++);
            TExportFile page(dir + name);
            TFileSink sink(page);
            WriteAlbumPage(sink, *album, context);
            page.Close();
            std::string item = "<LI><A HREF=\"!@#\" TARGET=\"CDInfo\" >!@#</A></LI>";
            ReplacePlaceholder(item, name);
            ReplacePlaceholder(item, HtmlText(node.Text));
            entries.push_back(std::move(item));
        }
        entries.emplace_back("</UL>");
    }
    entries.emplace_back("</UL>");
    InsertBeforeBodyEnd(listing, entries);
    SaveLinesToFile(listing, dir + "CDLIST.HTM");
    return true;
}

TLibraryTree BuildLibraryTree(const std::vector<TAlbumHeader>& albums, bool byGenre,
                              const TExportContext& context) {
    TLibraryTree tree;
    std::map<std::string, std::size_t> headingIndex;
    for (const auto& album : albums) {
        const std::string heading = byGenre ? GenreName(album.GenreID, context, "Unknown")
                                            : ArtistName(album.ArtistID, context, "Unknown");
        auto [it, added] = headingIndex.try_emplace(heading, tree.size());
        if (added)
            tree.push_back({heading, {}});
        tree[it->second].Albums.push_back({album.Title, album.ID});
    }
    // Sorted by text ignoring letter case, as the tree view sorts; texts equal but for case
    // go in byte order, and equal texts keep their order.
    const auto sortByText = [](auto& items) {
        using TItem = typename std::decay_t<decltype(items)>::value_type;
        std::vector<std::pair<std::string, TItem>> keyed;
        keyed.reserve(items.size());
        for (auto& item : items)
            keyed.emplace_back(UpperCase(item.Text), std::move(item));
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : a.second.Text < b.second.Text;
        });
        for (std::size_t i = 0; i < items.size(); ++i)
            items[i] = std::move(keyed[i].second);
    };
    sortByText(tree);
    for (auto& heading : tree)
        sortByText(heading.Albums);
    return tree;
}

// ---- many albums into one file

TStringList ExportAlbumLines(int kind, const TAlbumEntry& album, const TExportContext& context) {
    switch (kind) {
    case ExportKind::PlainText:
        return ExportAlbumText(album, context.TextFields, context).value_or(TStringList());
    case ExportKind::CdPlayerIni:
        return ExportCdPlayerIniEntry(album, context);
    case ExportKind::Xmcd:
        return BuildXmcdRecord(album,
                               [&context](std::int32_t id) { return context.ArtistName(id); })
            .value_or(TStringList());
    case ExportKind::AudioFile:
        return {ExportAudioFileLine(album, context)};
    case ExportKind::Delimited:
        return {ExportDelimitedLine(album, DelimiterFor(context.DelimiterSetting), context)};
    default:
        throw std::invalid_argument("unknown export kind " + std::to_string(kind));
    }
}

int ExportEntries(int kind, const TAlbumSource& albums, const std::string& fileName,
                  const TExportContext& settings) {
    TExportContext context = settings;
    context.IndexNames();
    if (kind < ExportKind::PlainText || kind > ExportKind::Delimited)
        throw std::invalid_argument("unknown export kind " + std::to_string(kind));
    const bool separated = kind <= ExportKind::Xmcd;
    const std::string version = VersionText();
    TExportFile file(fileName);
    int count = 0;
    while (const TAlbumEntry* album = albums()) {
        if (separated && count > 0)
            file.WriteLine("\r\n");
        if (kind == ExportKind::PlainText) {
            if (context.TextFields != 0) {
                TFileSink sink(file);
                WriteAlbumText(sink, *album, context.TextFields, context, version);
            }
        } else {
            file.WriteLines(ExportAlbumLines(kind, *album, context));
        }
        ++count;
    }
    file.Close();
    return count;
}

int ExportEntries(int kind, const std::vector<const TAlbumEntry*>& albums,
                  const std::string& fileName, const TExportContext& context) {
    std::size_t next = 0;
    return ExportEntries(
        kind, [&]() { return next < albums.size() ? albums[next++] : nullptr; }, fileName, context);
}

// ---- local CDDB

TLocalCddbResult ExportLocalCddb(const std::string& folder, const TAlbumSource& albums,
                                 const TExportContext& settings) {
    TExportContext context = settings;
    context.IndexNames();
    if (folder.empty() || !IsDirectory(folder))
        throw EFileWriteError("Cannot use folder \"" + folder + "\"");
    const std::string dir = WithSlash(folder);
    for (const auto& category : CddbCategories) {
        const std::string path = dir + category;
        if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
            throw EFileWriteError("Cannot create folder \"" + path + "\". " + std::strerror(errno));
    }
    TLocalCddbResult result;
    while (const TAlbumEntry* album = albums()) {
        const std::optional<TStringList> record =
            BuildXmcdRecord(*album, [&context](std::int32_t id) { return context.ArtistName(id); });
        if (!record) {
            ++result.WithoutTOC;
            continue;
        }
        char discId[16];
        std::snprintf(discId, sizeof discId, "%08x", static_cast<std::uint32_t>(album->DiscID));
        const std::string category = GenreToCategory(GenreName(album->GenreID, context, "Unknown"));
        SaveLinesToFile(*record, dir + category + "/" + discId);
        ++result.Written;
    }
    return result;
}
