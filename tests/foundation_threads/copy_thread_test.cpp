// Background transfer and conversion jobs against a scripted library.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "foundation/copy_thread.h"
#include "foundation/result_codes.h"
#include "tests/foundation_threads/fakes.h"

namespace {

using FileSteps = std::vector<std::pair<ULONGLONG, ULONGLONG>>;

// Each test scripts the callbacks the fake library will make, starts one job on it, waits until
// the job is idle, and then compares three views: what the library was asked to do, what it was
// answered, and what the sink heard. An answer of 0 lets the library go on and 1 tells it to stop.
// A sink's reference count of 1 is the test's own, so a higher count after the job means the job
// still holds it. Results are read only after the wait, because the callbacks run while the job is
// active.
class CopyThreadTest : public ::testing::Test {
 protected:
  FakeLibrary library;
  FileSink fileSink;
  PercentSink percentSink;
  // Declared last so that it is destroyed first: a job still running when a test fails early ends
  // while the library and the sinks exist.
  CopyThread job{&library};
};

TEST(CopyThreadConstruction, NullLibraryThrowsLoadLibFail) {
  // The constructor throws a plain HRESULT, not a std::exception, so the handler has to catch that
  // type by value.
  try {
    CopyThread job(nullptr);
    FAIL() << "no exception";
  } catch (HRESULT hr) {
    EXPECT_EQ(hr, E_LOADLIB_FAIL);
  }
}

TEST(CopyThreadConstruction, LiveJobsHaveDistinctNonZeroNumbers) {
  FakeLibrary library;
  // All three are alive at once; the test says nothing about a number being used again after its
  // job is gone.
  CopyThread a(&library), b(&library), c(&library);
  EXPECT_NE(a.JobNumber(), 0u);
  EXPECT_NE(a.JobNumber(), b.JobNumber());
  EXPECT_NE(b.JobNumber(), c.JobNumber());
  EXPECT_NE(a.JobNumber(), c.JobNumber());
}

TEST_F(CopyThreadTest, TransferRefusals) {
  // One character more than the longest accepted name, 259. The string must outlive the table,
  // which keeps only its c_str().
  const VtString tooLong(260, W('x'));
  const struct {
    const char* what;
    bool loaded;
    LPCWSTR source;
    LPCWSTR destination;
    DWORD kind;
  } cases[] = {
      {"library not loaded", false, W("a"), W("b"), CopyThread::KIND_COPY},
      {"no source", true, nullptr, W("b"), CopyThread::KIND_COPY},
      {"empty source", true, W(""), W("b"), CopyThread::KIND_COPY},
      {"no destination", true, W("a"), nullptr, CopyThread::KIND_MOVE},
      {"source of 260 characters", true, tooLong.c_str(), W("b"), CopyThread::KIND_DOWNLOAD},
      {"destination of 260 characters", true, W("a"), tooLong.c_str(), CopyThread::KIND_UPLOAD},
      {"a conversion kind", true, W("a"), W("b"), CopyThread::KIND_CONVERT},
  };
  for (const auto& c : cases) {
    // Set for every row, since the first row turns it off and the rows share one library and one
    // job.
    library.loaded = c.loaded;
    EXPECT_FALSE(job.StartTransfer(c.source, c.destination, 0, &fileSink, c.kind)) << c.what;
    EXPECT_FALSE(job.IsActive()) << c.what;
    EXPECT_EQ(fileSink.References(), 1u) << c.what << ": a refused job holds no reference";
  }
  // Checked once after the loop, so it covers every row: a refusal comes before any transfer
  // reaches the library.
  EXPECT_EQ(library.Calls(), 0);
}

TEST_F(CopyThreadTest, NamesOf259CharactersAreAccepted) {
  // With a terminator, 259 characters fill exactly 260. The two names use different letters so
  // that swapped arguments would show.
  const VtString source(259, W('s')), destination(259, W('d'));
  ASSERT_TRUE(job.StartTransfer(source.c_str(), destination.c_str(), 1, nullptr, CopyThread::KIND_COPY));
  ASSERT_TRUE(WaitUntilIdle(job));
  FakeLibrary::Record record = library.Recorded();
  EXPECT_EQ(record.call, "FA_CopyFile");
  EXPECT_TRUE(record.name1 == source) << "the library gets the whole name";
  EXPECT_TRUE(record.name2 == destination);
  EXPECT_EQ(record.flag, 1u);
}

TEST_F(CopyThreadTest, ConversionRefusals) {
  const VtString tooLong(260, W('x'));
  // Each row breaks one condition and keeps the rest valid, so a refusal can only come from the
  // condition it names.
  const struct {
    const char* what;
    bool loaded;
    DWORD handle;
    LPCWSTR name;
    LPCWSTR verbal;
    DWORD kind;
  } cases[] = {
      {"library not loaded", false, 5, W("a.wav"), nullptr, CopyThread::KIND_CONVERT},
      {"no DSS handle", true, CopyThread::NO_DSS_HANDLE, W("a.wav"), nullptr, CopyThread::KIND_CONVERT},
      {"no new name", true, 5, nullptr, nullptr, CopyThread::KIND_CONVERT},
      {"new name of 260 characters", true, 5, tooLong.c_str(), nullptr, CopyThread::KIND_CONVERT},
      {"kind 5 without verbal-comment name", true, 5, W("a.wav"), nullptr,
       CopyThread::KIND_CONVERT_AND_SEPARATE_VERBAL},
      {"kind 5 with a verbal-comment name of 260", true, 5, W("a.wav"), tooLong.c_str(),
       CopyThread::KIND_CONVERT_AND_SEPARATE_VERBAL},
      {"a transfer kind", true, 5, W("a.wav"), nullptr, CopyThread::KIND_COPY},
  };
  for (const auto& c : cases) {
    library.loaded = c.loaded;
    EXPECT_FALSE(job.StartConversion(c.handle, c.name, c.verbal, 2, 0, &percentSink, c.kind)) << c.what;
    EXPECT_EQ(percentSink.References(), 1u) << c.what;
  }
  EXPECT_EQ(library.Calls(), 0);
}

TEST_F(CopyThreadTest, EachKindCallsItsExportWithTheJobsArguments) {
  // Indexed by kind, so the order must follow the values of the kind constants, from KIND_MOVE at
  // 0 to KIND_UPLOAD at 3.
  const char* transfers[] = {"FA_MoveFile", "FA_CopyFile", "FA_DownloadFile", "FA_UploadFile"};
  for (DWORD kind = CopyThread::KIND_MOVE; kind <= CopyThread::KIND_UPLOAD; ++kind) {
    // The kind doubles as the flag argument, giving each round a different flag to find in the
    // record.
    ASSERT_TRUE(job.StartTransfer(W("from"), W("to"), kind, nullptr, kind));
    // Needed before the next round: a start on a job that is still active is refused.
    ASSERT_TRUE(WaitUntilIdle(job));
    FakeLibrary::Record record = library.Recorded();
    EXPECT_EQ(record.call, transfers[kind]);
    EXPECT_EQ(VtToUtf8(record.name1), "from");
    EXPECT_EQ(VtToUtf8(record.name2), "to");
    EXPECT_EQ(record.flag, kind);
    EXPECT_EQ(record.fileContext, job.JobNumber()) << "the 32-bit context is the job's number";
  }
  // Handle, format and flag all differ (77, 3, 1), so an argument passed in the wrong place is
  // noticed.
  ASSERT_TRUE(job.StartConversion(77, W("new.wav"), W("ignored.wav"), 3, 1, nullptr, CopyThread::KIND_CONVERT));
  ASSERT_TRUE(WaitUntilIdle(job));
  FakeLibrary::Record record = library.Recorded();
  EXPECT_EQ(record.call, "NtFD_ConvertFile");
  EXPECT_EQ(record.handle, 77u);
  EXPECT_EQ(VtToUtf8(record.name1), "new.wav");
  EXPECT_EQ(record.format, 3u);
  EXPECT_EQ(record.flag, 1u);
  // This context is pointer-sized, but it carries the same job number and not an address.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(record.convertContext), job.JobNumber());

  ASSERT_TRUE(job.StartConversion(78, W("dict.wav"), W("verbal.wav"), 4, 0, nullptr,
                                  CopyThread::KIND_CONVERT_AND_SEPARATE_VERBAL));
  ASSERT_TRUE(WaitUntilIdle(job));
  record = library.Recorded();
  EXPECT_EQ(record.call, "NtFD_ConvertAndSeparateVerbal");
  EXPECT_EQ(record.handle, 78u);
  EXPECT_EQ(VtToUtf8(record.name1), "dict.wav");
  EXPECT_EQ(VtToUtf8(record.name2), "verbal.wav");
  EXPECT_EQ(record.format, 4u);
}

TEST_F(CopyThreadTest, TheFinalCallReachesTheSinkAndNothingAfterIt) {
  // The third step has both numbers equal, 100 of 100, which makes it the final call. The fourth
  // repeats it and must not reach the sink.
  library.fileSteps = FileSteps{{100, 10}, {100, 60}, {100, 100}, {100, 100}};
  ASSERT_TRUE(job.StartTransfer(W("a"), W("b"), 0, &fileSink, CopyThread::KIND_COPY));
  ASSERT_TRUE(WaitUntilIdle(job));
  EXPECT_EQ(fileSink.Calls(), (FileSteps{{100, 10}, {100, 60}, {100, 100}}));
  // The late fourth callback is still answered 0: a finished transfer is not turned into a stopped
  // one.
  EXPECT_EQ(library.Recorded().answers, (std::vector<DWORD>{0, 0, 0, 0}));
  EXPECT_EQ(fileSink.References(), 1u) << "the job let go of the sink";
}

TEST_F(CopyThreadTest, AFailingSinkStopsTheTransferAndHearsNothingMore) {
  library.fileSteps = FileSteps{{500, 100}, {500, 200}, {500, 300}, {500, 500}};
  // Counted from zero: the call for 100 of 500 succeeds and the one for 200 fails, so the answers
  // are 0 then 1 and the last two steps are never made.
  fileSink.failAt = 1;
  ASSERT_TRUE(job.StartTransfer(W("a"), W("b"), 0, &fileSink, CopyThread::KIND_DOWNLOAD));
  ASSERT_TRUE(WaitUntilIdle(job));
  EXPECT_EQ(library.Recorded().answers, (std::vector<DWORD>{0, 1})) << "the library was told to stop";
  EXPECT_EQ(fileSink.Calls().size(), 2u);
  EXPECT_EQ(fileSink.References(), 1u);
}

TEST_F(CopyThreadTest, WithoutASinkTheTransferRunsToItsEnd) {
  library.fileSteps = FileSteps{{10, 5}, {10, 10}};
  ASSERT_TRUE(job.StartTransfer(W("a"), W("b"), 0, nullptr, CopyThread::KIND_MOVE));
  ASSERT_TRUE(WaitUntilIdle(job));
  // A missing sink counts as consent, not as a failure that would stop the library.
  EXPECT_EQ(library.Recorded().answers, (std::vector<DWORD>{0, 0}));
}

TEST_F(CopyThreadTest, ATransferThatEndsWithoutTheFinalCallReleasesTheSink) {
  // Ends at 10 of 100, so releasing the sink cannot depend on having seen the final call.
  library.fileSteps = FileSteps{{100, 10}};
  ASSERT_TRUE(job.StartTransfer(W("a"), W("b"), 0, &fileSink, CopyThread::KIND_UPLOAD));
  ASSERT_TRUE(WaitUntilIdle(job));
  EXPECT_EQ(fileSink.Calls().size(), 1u);
  EXPECT_EQ(fileSink.References(), 1u);
}

TEST_F(CopyThreadTest, PercentageOneHundredEndsTheNotifications) {
  // 0 is reported like any other percentage; the second 100 is answered 0 but not passed on.
  library.percentSteps = {0, 50, 100, 100};
  ASSERT_TRUE(job.StartConversion(9, W("x.wav"), nullptr, 1, 0, &percentSink, CopyThread::KIND_CONVERT));
  ASSERT_TRUE(WaitUntilIdle(job));
  EXPECT_EQ(percentSink.Calls(), (std::vector<ULONG>{0, 50, 100}));
  EXPECT_EQ(library.Recorded().answers, (std::vector<DWORD>{0, 0, 0, 0}));
  EXPECT_EQ(percentSink.References(), 1u);
}

TEST_F(CopyThreadTest, AFailingPercentSinkStopsTheConversion) {
  library.percentSteps = {10, 20, 30};
  // The very first notification fails, so 10 is the only percentage heard and the library gets a
  // single answer, 1.
  percentSink.failAt = 0;
  ASSERT_TRUE(job.StartConversion(9, W("x.wav"), W("v.wav"), 1, 0, &percentSink,
                                  CopyThread::KIND_CONVERT_AND_SEPARATE_VERBAL));
  ASSERT_TRUE(WaitUntilIdle(job));
  EXPECT_EQ(library.Recorded().answers, (std::vector<DWORD>{1}));
  EXPECT_EQ(percentSink.Calls(), (std::vector<ULONG>{10}));
  EXPECT_EQ(percentSink.References(), 1u);
}

TEST_F(CopyThreadTest, StartOnAnActiveJobChangesNothing) {
  // Closed before the start, so the library call is held inside and the job is certainly active
  // during the refused starts below.
  ResetEvent(library.gate);
  library.fileSteps = FileSteps{{2, 1}, {2, 2}};
  ASSERT_TRUE(job.StartTransfer(W("first"), W("target"), 0, &fileSink, CopyThread::KIND_COPY));
  ASSERT_EQ(WaitForSingleObject(library.entered, 5000), WAIT_OBJECT_0);
  // One reference is the test's and one is the job's, taken before any callback has been made.
  EXPECT_EQ(fileSink.References(), 2u) << "held from the start of the job";

  FileSink other;
  // A refused start must leave the running job's names, kind and sink alone, and take no reference
  // to the new sink.
  EXPECT_FALSE(job.StartTransfer(W("second"), W("elsewhere"), 0, &other, CopyThread::KIND_MOVE));
  EXPECT_FALSE(job.StartConversion(3, W("x.wav"), nullptr, 0, 0, &percentSink, CopyThread::KIND_CONVERT));
  EXPECT_EQ(other.References(), 1u);
  EXPECT_EQ(percentSink.References(), 1u);

  SetEvent(library.gate);
  ASSERT_TRUE(WaitUntilIdle(job));
  EXPECT_EQ(library.Calls(), 1);
  EXPECT_EQ(fileSink.Calls(), (FileSteps{{2, 1}, {2, 2}})) << "progress still goes to the job's own sink";
  EXPECT_TRUE(other.Calls().empty());
  EXPECT_EQ(VtToUtf8(library.Recorded().name1), "first");
}

TEST_F(CopyThreadTest, AStoppingJobAnswersStopAndStopWaitsForTheLibrary) {
  ResetEvent(library.gate);
  library.callUntilStopped = true;
  ASSERT_TRUE(job.StartTransfer(W("a"), W("b"), 0, &fileSink, CopyThread::KIND_COPY));
  ASSERT_EQ(WaitForSingleObject(library.entered, 5000), WAIT_OBJECT_0);

  // Stop runs on its own thread because it waits for the library call, which is held at the gate
  // this thread opens; calling it here would block forever. The loop then waits until the running
  // flag is cleared, so the gate opens only after that.
  std::thread stopper([&] { job.Stop(); });
  while (job.IsRunning()) Sleep(1);
  SetEvent(library.gate);  // the library's first callback comes after the flag was cleared
  stopper.join();

  FakeLibrary::Record record = library.Recorded();
  EXPECT_TRUE(record.returned) << "Stop returned only after the library call";
  // Exactly one answer: the first callback already finds the job stopping, and the library makes
  // no more after a 1.
  EXPECT_EQ(record.answers, (std::vector<DWORD>{1}));
  EXPECT_TRUE(fileSink.Calls().empty()) << "a stopping job does not notify the client";
  EXPECT_EQ(fileSink.References(), 1u);
}

TEST_F(CopyThreadTest, DestroyingARunningJobStopsTheTransfer) {
  library.callUntilStopped = true;
  // Held by pointer so that the test chooses the moment of destruction, while the library is still
  // calling back.
  auto running = std::make_unique<CopyThread>(&library);
  ASSERT_TRUE(running->StartTransfer(W("a"), W("b"), 0, &fileSink, CopyThread::KIND_COPY));
  ASSERT_EQ(WaitForSingleObject(library.entered, 5000), WAIT_OBJECT_0);
  Sleep(20);  // let a few callbacks through
  running.reset();
  FakeLibrary::Record record = library.Recorded();
  EXPECT_TRUE(record.returned);
  // Must be an assertion that ends the test, since back() on an empty vector is undefined.
  ASSERT_FALSE(record.answers.empty());
  // How many callbacks were answered 0 before this depends on timing, so only the last answer is
  // compared.
  EXPECT_EQ(record.answers.back(), 1u);
  EXPECT_EQ(fileSink.References(), 1u);
}

TEST_F(CopyThreadTest, ACallbackWithAnUnknownContextIsToldToStop) {
  // Makes the fake library also call back with a context that is not this job's number; its answer
  // is recorded apart from the others.
  library.strayContextOffset = 0x10000;
  library.fileSteps = FileSteps{{1, 1}};
  ASSERT_TRUE(job.StartTransfer(W("a"), W("b"), 0, &fileSink, CopyThread::KIND_COPY));
  ASSERT_TRUE(WaitUntilIdle(job));
  FakeLibrary::Record record = library.Recorded();
  EXPECT_EQ(record.strayAnswer, 1u);
  EXPECT_EQ(fileSink.Calls(), (FileSteps{{1, 1}})) << "only the job's own callback reached the sink";
}

}  // namespace
