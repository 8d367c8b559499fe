/*
 * Runs the status-check macros, the log functions and the precondition macro, and compares the
 * records, exceptions and log lines they produce with known text. Small helper functions wrap the
 * macros, because the function name, expression and file recorded at the place of use are part of
 * what is checked. Log output is read back through a LogCapture, which has to exist before the
 * logging call whose lines it should hold.
 */
#include "platform/foundation/Error.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"

#include <gtest/gtest.h>

using namespace orvo;

namespace {
// The test compares the recorded expression with "status" and the recorded function with
// "failingOperation", so renaming the parameter or the function breaks it. The last macro argument
// is the value returned on failure.
bool failingOperation(long status, Error* error) {
    ORVO_RETURN_IF_STATUS(status, "TestDomain", error, false);
    return true;
}
void throwingOperation(long status) { ORVO_THROW_IF_STATUS(status, "TestDomain"); }
int needsPositive(int x) {
    ORVO_PRECONDITION(x > 0);
    return x;
}
} // namespace

TEST(ErrorRecord, StatusCheckFillsRecordWithPlaceOfFailure) {
    Error error;
    EXPECT_TRUE(failingOperation(0, &error));
    // Status 0 leaves the record as constructed, hence the empty domain.
    EXPECT_TRUE(error.domain.empty());

    EXPECT_FALSE(failingOperation(-43, &error));
    EXPECT_EQ(error.domain, "TestDomain");
    EXPECT_EQ(error.code, -43);
    EXPECT_EQ(error.expression, "status");
    EXPECT_EQ(error.function, "failingOperation");
    EXPECT_NE(error.file.find("ErrorLogTests.cpp"), std::string::npos);
    EXPECT_GT(error.line, 0);
    EXPECT_NE(error.description().find("-43"), std::string::npos);

    EXPECT_FALSE(failingOperation(7, nullptr)); // a null out-parameter is allowed
}

TEST(ErrorRecord, ThrowingCheckCarriesErrorUnderErrorKey) {
    EXPECT_NO_THROW(throwingOperation(0));
    try {
        throwingOperation(12);
        // Reached only if nothing was thrown; without it a check that lets 12 pass would go
        // unnoticed.
        FAIL() << "expected an exception";
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.error().code, 12);
        EXPECT_EQ(e.error().domain, "TestDomain");
        EXPECT_STREQ(ErrorException::kUserInfoKey, "error");
        EXPECT_NE(std::string(e.what()).find("TestDomain"), std::string::npos);
    }
}

TEST(Logging, ErrorLinesNameTheSourceFileOnly) {
    LogCapture capture;
    logError("/some/dir/Player.cpp", "buffer underrun");
    ORVO_LOG_ERROR("from a macro");
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "(ERROR) Player.cpp : buffer underrun");
    EXPECT_EQ(lines[1], "(ERROR) ErrorLogTests.cpp : from a macro");
}

TEST(Logging, CapturesNestInnermostRecords) {
    LogCapture outer;
    {
        LogCapture inner;
        logError("a.cpp", "inner");
        EXPECT_TRUE(inner.contains("inner"));
    }
    logError("a.cpp", "outer");
    // The inner line went to the inner capture alone, not to both.
    EXPECT_FALSE(outer.contains("inner"));
    EXPECT_TRUE(outer.contains("outer"));
}

TEST(Logging, DebugLinesOnlyWhileDebugLoggingIsOn) {
    // The switch outlives this test, so its value is kept here and put back before the check.
    const bool before = debugLogging();
    LogCapture capture;
    setDebugLogging(false);
    logDebug("hidden");
    setDebugLogging(true);
    logDebug("tempo 120");
    setDebugLogging(before);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"(DEBUG) tempo 120"});
}

TEST(Precondition, FailureThrowsWithFoundationWording) {
    LogCapture capture;
    EXPECT_EQ(needsPositive(3), 3);
    try {
        // Zero is the boundary: 0 > 0 is false, so the check must refuse it.
        needsPositive(0);
        FAIL() << "expected a precondition failure";
    } catch (const PreconditionFailure& e) {
        EXPECT_STREQ(e.what(), "Invalid parameter not satisfying: x > 0");
    }
    EXPECT_TRUE(capture.contains("Invalid parameter not satisfying: x > 0"));
}
