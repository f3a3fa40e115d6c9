// The optional diagnostic log (switched on with "/log").
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

class EKYTLoggerException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum TLogType { ltFile = 0, ltConsol = 1, ltDebugWindow = 2 };

class TKYTLogger {
public:
    TKYTLogger() = default;
    ~TKYTLogger(); // closes an open log, writing the closing block
    TKYTLogger(const TKYTLogger&) = delete;
    TKYTLogger& operator=(const TKYTLogger&) = delete;

    void SetLogType(int type);
    void SetAppend(bool append) { m_append = append; }
    void SetLogName(const std::string& name);
    void Open();
    void Close();
    void Log(const std::string& text);
    void LogFmt(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogError(const std::string& text);
    void LogWarning(const std::string& text);
    void LogException(const std::exception& e, const void* address = nullptr);

    bool Opened() const { return m_opened; }
    TLogType LogType() const { return m_type; }
    bool Append() const { return m_append; }
    const std::string& LogName() const { return m_name; }

    static std::string TypeName(int type);
    static std::string DefaultName(int type);

private:
    void WriteLine(const std::string& line);
    bool m_opened = false;
    TLogType m_type = ltFile;
    bool m_append = true;
    std::string m_name;
    std::FILE* m_file = nullptr;
};

// "dd/mm/yyyy hh:nn:ss" of the current local time.
std::string NowText();
// The class name of an exception as reports print it.
std::string ExceptionClassName(const std::exception& e);
// "%p": an address as eight upper-case hexadecimal digits.
std::string AddressText(const void* address);
