/*
 * Checks TRuvLogger, which turns each DoDebugLog call into one line and sends it to an event
 * callback, to standard error and to a file, as the options choose. The fixture installs a
 * stepping clock and records every event, so stamps and deliveries can be compared exactly. File
 * cases read the log back only after CloseLogFile. The tests cover stamp formats, the order of
 * destinations, the encoding and overwrite rules, file errors, a handler that logs again, several
 * writing threads, and the notifications sent on destruction.
 */
#include "sockets/TRuvLogger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "platform/Utf8.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Two bytes that the file cases expect at the head of every UTF-16 log, and that an appending
// logger looks for in an existing file.
const std::string kMark = "\xFF\xFE";

// Builds expected UTF-16 file contents from readable UTF-8 text, so the cases can state them
// without byte tables.
std::string Utf16(const std::string& text) {
    return platform::Utf8ToUtf16Le(text);
}

// A clock that starts at 14:03:07.045 and advances one millisecond per
// reading, so each stamp shows which reading it came from.
TRuvLogClock SteppingClock() {
    // The counter lives inside the returned callable, so each fresh SteppingClock starts again at
    // 045; LineFormats relies on this to see 045 in every case.
    return [ms = 45]() mutable { return platform::LocalTime{2024, 2, 9, 14, 3, 7, ms++}; };
}

// One recorded call of the event callback, kept so tests can check the sender and option as well
// as the text.
struct LoggedLine {
    void* sender;
    TLogOption option;
    std::string msg;
};

class LoggerTest : public testing::Test {
protected:
    // Replaces the clock before any line is logged, and routes every event into the events vector.
    LoggerTest() {
        logger.SetClock(SteppingClock());
        logger.SetOnRuvLogEvent([this](void* s, TLogOption o, const std::string& m) { events.push_back({s, o, m}); });
    }

    // Declared before logger, so logger is destroyed first and any open log file is closed before
    // the temporary directory goes away.
    TempDir dir;
    TRuvLogger logger;
    std::vector<LoggedLine> events;
    // Only its address is used, as a distinct sender pointer to compare against.
    int sender = 0;
};

TEST_F(LoggerTest, LineFormats) {
    struct Case {
        const char* what;
        TLogOptions options;
        const char* format;
        const char* separator;
        const char* expected;
    };
    // A bare message with no stamp; the stamp text followed by the separator; a separator longer
    // than one space; and a custom format, which keeps only the fields the format names.
    const Case cases[] = {
        {"plain", {loDestEvent}, "hh:nn:ss:zzz", " ", "hello"},
        {"default stamp", {loDestEvent, loAddStamp}, "hh:nn:ss:zzz", " ", "14:03:07:045 hello"},
        {"own separator", {loDestEvent, loAddStamp}, "hh:nn:ss:zzz", " | ", "14:03:07:045 | hello"},
        {"own format", {loDestEvent, loAddStamp}, "yyyy-mm-dd hh:nn", " ", "2024-02-09 14:03 hello"},
    };
    for (const Case& c : cases) {
        // A new clock for each case, so each case's stamp reads 14:03:07:045 regardless of earlier
        // cases.
        logger.SetClock(SteppingClock());
        logger.SetLogOptions(c.options);
        logger.SetTimeStampFormatString(c.format);
        logger.SetTimeStampSeparator(c.separator);
        events.clear();
        logger.DoDebugLog(&sender, loProtSpecInfo, "hello");
        ASSERT_EQ(events.size(), 1u) << c.what;
        EXPECT_EQ(events[0].msg, c.expected) << c.what;
        EXPECT_EQ(events[0].sender, &sender);
        EXPECT_EQ(events[0].option, loProtSpecInfo);
    }
}

// Event, debug output and file are served in this order, each with a stamp
// of its own.
TEST_F(LoggerTest, ServesEveryDestinationInOrder) {
    // The three stamps 045, 046 and 047 prove that each destination reads the clock on its own, in
    // the order event, debug output, file. The event text has no line end, debug output ends in a
    // newline and the file ends in a carriage return and newline.
    const std::string file = dir / "debug.log";
    logger.SetLogFileName(file);
    logger.SetLogOptions({loDestEvent, loDestOutDebug, loDestFile, loAddStamp});

    testing::internal::CaptureStderr();
    logger.DoDebugLog(&sender, loWsockErr, "line");
    const std::string debugOutput = testing::internal::GetCapturedStderr();
    logger.CloseLogFile();

    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].msg, "14:03:07:045 line");
    EXPECT_EQ(debugOutput, "14:03:07:046 line\n");
    EXPECT_EQ(ReadFile(file), "14:03:07:047 line\r\n");
}

TEST_F(LoggerTest, FileModes) {
    struct Case {
        const char* what;
        std::optional<std::string> existing;  // none: no file yet
        TLogFileOption option;
        TLogFileEncoding encoding;
        std::string expected;
    };
    // Rules shown by the cases: the chosen encoding applies only to a new, empty or overwritten
    // file; an appended file keeps the encoding its first two bytes show; and a lone first byte is
    // not taken as the mark.
    const std::string utf16Old = kMark + Utf16("old\r\n");
    const Case cases[] = {
        {"new, UTF-8", std::nullopt, lfoAppend, lfeUtf8, "h\xC3\xA9\r\n"},
        {"new, UTF-16", std::nullopt, lfoAppend, lfeUtf16, kMark + Utf16("h\xC3\xA9\r\n")},
        {"empty file, UTF-16", "", lfoAppend, lfeUtf16, kMark + Utf16("h\xC3\xA9\r\n")},
        {"UTF-8 log stays UTF-8", "old\r\n", lfoAppend, lfeUtf16, "old\r\nh\xC3\xA9\r\n"},
        {"UTF-16 log stays UTF-16", utf16Old, lfoAppend, lfeUtf8, kMark + Utf16("old\r\nh\xC3\xA9\r\n")},
        {"one byte is no mark", "\xFF", lfoAppend, lfeUtf16, "\xFFh\xC3\xA9\r\n"},
        {"overwrite, UTF-16", "old\r\n", lfoOverwrite, lfeUtf16, kMark + Utf16("h\xC3\xA9\r\n")},
        {"overwrite, UTF-8", utf16Old, lfoOverwrite, lfeUtf8, "h\xC3\xA9\r\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string file = dir / ("log" + std::to_string(n++));
        if (c.existing)
            WriteFile(file, *c.existing);
        TRuvLogger fileLogger;
        fileLogger.SetLogOptions({loDestFile});
        fileLogger.SetLogFileName(file);
        fileLogger.SetLogFileOption(c.option);
        fileLogger.SetLogFileEncoding(c.encoding);
        // A non-ASCII UTF-8 message, so UTF-8 and UTF-16 output differ in their bytes.
        fileLogger.DoDebugLog(nullptr, loWsockInfo, "h\xC3\xA9");
        fileLogger.CloseLogFile();
        EXPECT_EQ(ReadFile(file), c.expected) << c.what;
    }
}

TEST_F(LoggerTest, WithoutFileDestinationTheFileIsNeverTouched) {
    // Naming a file without loDestFile in the options must not create it.
    const std::string file = dir / "untouched.log";
    logger.SetLogFileName(file);
    logger.SetLogOptions({loDestEvent, loAddStamp});
    logger.DoDebugLog(&sender, loWsockInfo, "x");
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(LoggerTest, RenamingClosesTheFileAndTheNextLineOpensTheNewOne) {
    // Changing the name closes a.log; the next line opens b.log, so each file holds only its own
    // line.
    const std::string first = dir / "a.log";
    const std::string second = dir / "b.log";
    logger.SetLogOptions({loDestFile});
    logger.SetLogFileName(first);
    logger.DoDebugLog(&sender, loWsockInfo, "one");
    logger.SetLogFileName(second);
    logger.DoDebugLog(&sender, loWsockInfo, "two");
    logger.CloseLogFile();
    EXPECT_EQ(ReadFile(first), "one\r\n");
    EXPECT_EQ(ReadFile(second), "two\r\n");
}

TEST_F(LoggerTest, OpenLogFileReportsWhyItCannot) {
    // EXPECT_THROW checks the type; the inner catch checks the text and then rethrows, so both are
    // checked.
    EXPECT_THROW(
        {
            try {
                logger.OpenLogFile();
            } catch (const ELoggerException& e) {
                EXPECT_STREQ(e.what(), "File name empty");
                throw;
            }
        },
        ELoggerException);

    // For a missing folder, the message passed up is the system's error text for the failed open.
    logger.SetLogFileName(dir / "missing-folder/x.log");
    try {
        logger.OpenLogFile();
        ADD_FAILURE() << "opened a file in a missing folder";
    } catch (const ELoggerException& e) {
        EXPECT_STREQ(e.what(), "No such file or directory");
    }
}

TEST_F(LoggerTest, SecondWriterIsDeniedUntilTheFirstCloses) {
    // The first logger opens the file without writing, yet a second logger is refused. Once the
    // first closes, the same call succeeds.
    const std::string file = dir / "shared.log";
    logger.SetLogFileName(file);
    logger.OpenLogFile();

    TRuvLogger other;
    other.SetLogFileName(file);
    EXPECT_THROW(other.OpenLogFile(), ELoggerException);
    logger.CloseLogFile();
    EXPECT_NO_THROW(other.OpenLogFile());
}

// A broken log file must not abort the work being logged: the line still
// reaches the other destinations, the failure is reported once, and the
// file is used as soon as it can be.
TEST_F(LoggerTest, FileFailureIsReportedOnceAndLoggingGoesOn) {
    // The file can't be created, yet both lines reach the event callback and neither call throws.
    // Standard error gets one report, not one per line.
    logger.SetLogOptions({loDestEvent, loDestFile});
    logger.SetLogFileName(dir / "missing-folder/x.log");

    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(logger.DoDebugLog(&sender, loWsockErr, "first"));
    EXPECT_NO_THROW(logger.DoDebugLog(&sender, loWsockErr, "second"));
    const std::string report = testing::internal::GetCapturedStderr();

    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(report, "TRuvLogger: cannot write log file \"" + (dir / "missing-folder/x.log") +
                          "\": No such file or directory\n");

    // Once the folder exists, the next line opens the file, which holds only what was logged after
    // that.
    std::filesystem::create_directory(dir / "missing-folder");
    logger.DoDebugLog(&sender, loWsockErr, "third");
    logger.CloseLogFile();
    EXPECT_EQ(ReadFile(dir / "missing-folder/x.log"), "third\r\n");
}

// The handler calls DoDebugLog on the same logger from inside its own event. The nested line must
// be delivered, not blocked or dropped.
TEST_F(LoggerTest, EventHandlerMayLogAgain) {
    logger.SetLogOptions({loDestEvent});
    logger.SetOnRuvLogEvent([this](void*, TLogOption, const std::string& m) {
        events.push_back({nullptr, loWsockInfo, m});
        if (m == "outer")
            logger.DoDebugLog(nullptr, loWsockInfo, "inner");
    });
    logger.DoDebugLog(nullptr, loWsockInfo, "outer");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].msg, "inner");
}

// Four threads write 100 lines each, 400 in all. Because every line is the same, any order passes,
// but a line cut by another thread's text would change the file.
TEST_F(LoggerTest, LinesOfSeveralThreadsStayWhole) {
    const std::string file = dir / "threads.log";
    logger.SetLogOptions({loDestFile});
    logger.SetLogFileName(file);
    const std::string line(200, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                logger.DoDebugLog(nullptr, loWsockDump, line);
        });
    for (std::thread& t : threads)
        t.join();
    logger.CloseLogFile();

    std::string expected;
    for (int i = 0; i < 400; ++i)
        expected += line + "\r\n";
    EXPECT_TRUE(ReadFile(file) == expected);
}

// Both components register a callback and one is then removed. A total of 1 shows only the first
// was told, since the removed one would have added 100.
TEST(LoggerLifetime, DestructionNotifiesRegisteredComponentsOnly) {
    int told = 0;
    int client = 0, leaver = 0;
    {
        TRuvLogger logger;
        logger.FreeNotification(&client, [&] { ++told; });
        logger.FreeNotification(&leaver, [&] { told += 100; });
        logger.RemoveFreeNotification(&leaver);
    }
    EXPECT_EQ(told, 1);
}

}  // namespace
