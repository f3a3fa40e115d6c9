/*
 * Reads and rewrites the default applications of the user's mimeapps.list, writes the program's
 * desktop entry and starts outside programs through QProcess. ChangeDefault does the line-based
 * read-modify-write for SetDefaultHandler and RestoreDefaultHandler: it finds the first matching
 * entry in the group, asks a callback for the new value and writes the file back atomically,
 * returning the value it found. DefaultHandler reads the same group without changing it.
 * OpenDocument runs an opener without waiting and reports failure through a callback.
 */
#include "platform/Shell.h"

#include "platform/Paths.h"
#include "platform/PosixFile.h"
#include "platform/Text.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <filesystem>
#include <functional>
#include <memory>

namespace {

// A final newline adds no empty last line, while "a\n\nb" gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

const char* DefaultGroup = "[Default Applications]";

// Rewrites the value of key in the "Default Applications" group; an empty value removes it.
std::string ChangeDefault(const std::string& mimeType,
                          const std::function<std::string(const std::string&)>& change) {
    const std::string file = MimeAppsFileName();
    std::string text;
    ReadWholeFile(file, text);
    std::vector<std::string> lines = SplitLines(text);
    std::string previous;
    bool inGroup = false, groupSeen = false, done = false;
    // insertAt becomes the first group header after the default group, and it stays lines.size()
    // when the group runs to the end of the file.
    std::size_t insertAt = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = Trim(lines[i]);
        if (!line.empty() && line.front() == '[') {
            if (inGroup && insertAt == lines.size())
                insertAt = i;
            inGroup = line == DefaultGroup;
            groupSeen = groupSeen || inGroup;
            continue;
        }
        if (!inGroup || done)
            continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || Trim(line.substr(0, eq)) != mimeType)
            continue;
        previous = Trim(line.substr(eq + 1));
        // The callback sees the old value and decides the new one; an empty answer removes the
        // line.
        const std::string next = change(previous);
        if (next.empty())
            lines.erase(lines.begin() + long(i));
        else
            lines[i] = mimeType + "=" + next;
        done = true;
        break;
    }
    if (!done) {
        // With no entry found, the callback gets an empty previous value.
        const std::string next = change(previous);
        if (!next.empty()) {
            // With no group at all, a new one is appended after a blank line that separates it
            // from earlier text.
            if (!groupSeen) {
                if (!lines.empty() && !Trim(lines.back()).empty())
                    lines.push_back("");
                lines.push_back(DefaultGroup);
                lines.push_back(mimeType + "=" + next);
            } else {
                // Insert at the end of the group, before any blank lines that end it.
                std::size_t at = insertAt;
                // For example, the lines "[Default Applications]", "a=x", "" and "[Added
                // Associations]" give an insertAt of 3, which steps back over the blank line to 2,
                // so the new entry follows "a=x".
                while (at > 0 && Trim(lines[at - 1]).empty())
                    --at;
                lines.insert(lines.begin() + long(at), mimeType + "=" + next);
            }
        }
    }
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";
    // This throws std::filesystem::filesystem_error when the folder cannot be made.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    WriteFileAtomically(file, out, 0644);
    // The value found before the change is returned, so that a caller can later hand it to
    // RestoreDefaultHandler.
    return previous;
}

} // namespace

std::string MimeAppsFileName() {
    return XdgConfigHome() + "/mimeapps.list";
}

std::string ApplicationsDirectory() {
    return XdgDataHome() + "/applications";
}

std::string DefaultHandler(const std::string& mimeType) {
    std::string text;
    if (!ReadWholeFile(MimeAppsFileName(), text))
        return {};
    bool inGroup = false;
    for (const auto& raw : SplitLines(text)) {
        const std::string line = Trim(raw);
        if (!line.empty() && line.front() == '[') {
            inGroup = line == DefaultGroup;
            continue;
        }
        const std::size_t eq = line.find('=');
        // The first match wins, as it does in ChangeDefault.
        if (inGroup && eq != std::string::npos && Trim(line.substr(0, eq)) == mimeType)
            return Trim(line.substr(eq + 1));
    }
    return {};
}

std::string SetDefaultHandler(const std::string& mimeType, const std::string& desktopEntry) {
    return ChangeDefault(mimeType, [&](const std::string&) { return desktopEntry; });
}

void RestoreDefaultHandler(const std::string& mimeType, const std::string& desktopEntry,
                           const std::string& previous) {
    // A recorded previous handler is put back. Without one, the entry is removed only while it
    // still names desktopEntry, so another program's later choice (say "other.desktop") is kept.
    ChangeDefault(mimeType, [&](const std::string& current) {
        if (!previous.empty())
            return previous;
        return current == desktopEntry ? std::string() : current;
    });
}

void WriteDesktopEntry(const std::string& desktopEntry, const std::vector<std::string>& mimeTypes) {
    const std::string dir = ApplicationsDirectory();
    std::filesystem::create_directories(dir);
    std::string types;
    // Every type ends in ';', so {"a", "b"} gives "a;b;".
    for (const auto& type : mimeTypes)
        types += type + ";";
    const std::string text = "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Tunora\n"
                             "Comment=Audio CD player with an album library\n"
                             "Exec=\"" +
                             ProgramPath() +
                             "\" %U\n"
                             "Icon=media-optical-audio\n"
                             "Terminal=false\n"
                             "Categories=AudioVideo;Audio;Player;\n"
                             "MimeType=" +
                             types + "\n";
    WriteFileAtomically(dir + "/" + desktopEntry, text, 0644);
}

void OpenDocument(const std::string& urlOrPath, std::function<void()> failed,
                  const std::string& opener) {
    // xdg-open answers only once it knows whether a program took the address.
    // Owned by the application too, so that one still running at exit is not lost.
    QObject* app = QCoreApplication::instance();
    // The application becomes the parent only from its own thread, because a QObject's parent must
    // live in the same thread.
    auto* process = new QProcess(app && app->thread() == QThread::currentThread() ? app : nullptr);
    // Both handlers share one callback through the shared_ptr.
    auto fail = std::make_shared<std::function<void()>>(std::move(failed));
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, fail](QProcess::ProcessError error) {
                         // Only a failed start is handled here, since finished does not follow it;
                         // a crash ends in finished with a crash status.
                         if (error != QProcess::FailedToStart)
                             return;
                         if (*fail)
                             (*fail)();
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::finished, process,
                     [process, fail](int code, QProcess::ExitStatus status) {
                         // A non-zero exit code or a crash counts as failure.
                         if ((code != 0 || status != QProcess::NormalExit) && *fail)
                             (*fail)();
                         process->deleteLater();
                     });
    process->start(QString::fromStdString(opener), QStringList{QString::fromStdString(urlOrPath)});
}

bool StartProgram(const std::string& program, const std::vector<std::string>& args) {
    QStringList list;
    for (const auto& arg : args)
        list << QString::fromStdString(arg);
    // A detached program reports only whether it started; its exit is not watched.
    return QProcess::startDetached(QString::fromStdString(program), list);
}
