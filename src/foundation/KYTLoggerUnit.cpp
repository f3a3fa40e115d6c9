/*
 * Writes a diagnostic log either to a file or to standard output, depending on its type; the
 * debug-window type accepts lines but WriteLine writes them nowhere. Type and name can only be set
 * while the log is closed; Open then writes an opening block, Log and its variants add lines, and
 * Close or the destructor writes a closing block. Every line is flushed as soon as it is written.
 * The free helpers build the time stamp, the readable exception class name and the address text
 * that the blocks and exception reports use.
 */
#include "foundation/KYTLoggerUnit.h"

#include "platform/Paths.h"

#include <cstdarg>
#include <ctime>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>
#include <vector>

std::string NowText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's struct rather than a shared static one; the 32-byte buffer
    // holds the 19 characters of "dd/mm/yyyy hh:mm:ss" and the terminator.
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%d/%m/%Y %H:%M:%S", &local);
    return buffer;
}

std::string ExceptionClassName(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    // __cxa_demangle returns malloc'ed memory, so the deleter is std::free; on failure status is
    // nonzero and the raw mangled name is returned instead.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return (status == 0 && demangled) ? std::string(demangled.get()) : std::string(mangled);
}

std::string AddressText(const void* address) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%08X",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(address)));
    return buffer;
}

TKYTLogger::~TKYTLogger() {
    if (m_opened) {
        // Any exception from Close is swallowed here so that it cannot leave the destructor.
        try {
            Close();
        } catch (...) {
        }
    }
}

std::string TKYTLogger::TypeName(int type) {
    switch (type) {
    case ltFile:
        return "File";
    case ltConsol:
        return "Consol";
    case ltDebugWindow:
        return "Debug Window";
    default:
        return "Error";
    }
}

std::string TKYTLogger::DefaultName(int type) {
    switch (type) {
    case ltFile:
        return ProgramBaseName() + ".LOG";
    case ltConsol:
        return "Consol";
    case ltDebugWindow:
        return "DebugWindow";
    default:
        return std::string();
    }
}

void TKYTLogger::SetLogType(int type) {
    if (m_opened)
        throw EKYTLoggerException("Cannot change log type while log opened");
    // Only the three values 0 to 2 of TLogType are accepted.
    if (type < ltFile || type > ltDebugWindow)
        throw EKYTLoggerException("Log of invalid type is not supported");
    m_type = TLogType(type);
}

void TKYTLogger::SetLogName(const std::string& name) {
    if (m_opened)
        throw EKYTLoggerException("Cannot change log name while log opened");
    m_name = name;
}

void TKYTLogger::Open() {
    if (m_opened)
        throw EKYTLoggerException("Log already opened");
    // An empty name is replaced by the type's default before opening, so LogName afterwards
    // reports the name actually used, such as the program's base name plus ".LOG".
    if (m_name.empty())
        m_name = DefaultName(m_type);
    if (m_type == ltFile) {
        // Binary mode keeps the "\r\n" endings exactly as written; m_append (true by default)
        // keeps earlier log contents.
        m_file = std::fopen(m_name.c_str(), m_append ? "ab" : "wb");
        if (!m_file)
            throw EKYTLoggerException("Cannot open log file " + m_name);
    }
    // Set before the opening block is logged, because Log throws while the log is closed.
    m_opened = true;
    Log("Log " + m_name + "\r\nof type : " + TypeName(m_type) + ", opened at " + NowText());
}

void TKYTLogger::Close() {
    if (!m_opened)
        throw EKYTLoggerException("Log is not opened");
    // The closing block is written while the file is still open.
    Log("Log " + m_name + "\r\nof type : " + TypeName(m_type) + ", closed at " + NowText());
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_opened = false;
}

void TKYTLogger::WriteLine(const std::string& line) {
    // File lines end in CR LF, console lines in a bare LF.
    if (m_type == ltFile && m_file) {
        std::fwrite(line.data(), 1, line.size(), m_file);
        std::fwrite("\r\n", 1, 2, m_file);
        std::fflush(m_file);
    } else if (m_type == ltConsol) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

void TKYTLogger::Log(const std::string& text) {
    if (!m_opened)
        throw EKYTLoggerException("Log is not opened");
    WriteLine(text);
}

void TKYTLogger::LogFmt(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures, on a copy, because it consumes its va_list; a negative result
    // logs an empty line.
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::vector<char> buffer(size > 0 ? std::size_t(size) + 1 : 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    Log(std::string(buffer.data(), size > 0 ? std::size_t(size) : 0));
}

void TKYTLogger::LogError(const std::string& text) {
    // The label and the text become two separate lines.
    Log("Error : ");
    Log(text);
}

void TKYTLogger::LogWarning(const std::string& text) {
    Log("Warning : ");
    Log(text);
}

void TKYTLogger::LogException(const std::exception& e, const void* address) {
    Log("Expception : ");
    // The message is set off by a bare CR, not a full line break.
    Log("Exception of type " + ExceptionClassName(e) + " occured at " + AddressText(address) +
        ", and brought the following message : \r" + e.what() + " .");
}
