// DSS files selected for reading and converted to WAV, end to end: the NtFd family
// on our file-access library (files on the PC) and the Fd family on the virtual
// recorder (files on its volume), through the object model, with FFmpeg's command
// line as the independent decoder of the WAV files they make.
#include "audio_fixture.h"
#include "standins/vtcfasv/dss/dss_file.h"
#include "standins/vtcfasv/wav_convert.h"
#include "storage_fixture.h"

namespace vtstorage {
namespace {

namespace dss = vtcf::dss;

constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8007139Fu);
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490u);

// A percent progress sink (IVTSPFileProgressNotification2): records every call;
// `failAt` (from 1) answers E_FAIL.
class PercentSink final : public vt::com::object<PercentSink, IVTSPFileProgressNotification2> {
 public:
  size_t failAt = 0;
  HRESULT STDMETHODCALLTYPE OnProgressNotify(ULONG percentage) noexcept override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(percentage);
    return m_calls.size() == failAt ? E_FAIL : S_OK;
  }
  std::vector<ULONG> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }

 private:
  std::mutex m_mutex;
  std::vector<ULONG> m_calls;
};

dss::Header Fields() {
  dss::Header h = dss::NewHeader();
  h.author = "ALICE";
  h.typist = "BOB";
  h.workType = "LETTER";
  h.jobNumber = 42;
  h.priorityLevel = 3;
  h.attributeFlag = 1;
  h.indexMarks = {500, 1200, 2500};
  h.verbalComments = {{1000, 1500}};
  h.optionItems = {{"Client", "ACME"}, {"Case", "7"}};
  return h;
}

class FdTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    if (HasFatalFailure()) return;
    if (!vtcf::WavConversionAvailable()) GTEST_SKIP() << "this build has no FFmpeg";
    ASSERT_EQ(storage_->QueryInterface(iid_of<IVTSPStorageOperation6>, six_.put_void()), S_OK);
    recording_ = audio_.Recording("dictation", 3.0, Fields());
  }
  void TearDown() override {
    six_ = nullptr;
    StorageTest::TearDown();
  }
  size_t ReferenceSamples(const fs::path& source) { return audio_.FfmpegWav(source, 0).samples.size(); }

  vtaudio::AudioFolder audio_;
  com_ptr<IVTSPStorageOperation6> six_;
  fs::path recording_;
};

std::vector<ULONG> UInts(const VARIANT& v) {
  if (V_VT(&v) != (VT_ARRAY | VT_UI4)) return {};
  const auto* p = static_cast<const ULONG*>(V_ARRAY(&v)->pvData);
  return std::vector<ULONG>(p, p + V_ARRAY(&v)->rgsabound[0].cElements);
}

TEST_F(FdTest, NtFdReadsTheHeaderOurWriterMade) {
  ULONG handle = 0;
  ASSERT_EQ(six_->NtFdSelectDssFile(Bstr(recording_).get(), &handle), S_OK);
  Bstr author, typist;
  EXPECT_EQ(six_->NtFdDssGetAuthorID(handle, author.put()), S_OK);
  EXPECT_EQ(author.Utf8(), "ALICE");
  EXPECT_EQ(six_->NtFdDssGetTypistID(handle, typist.put()), S_OK);
  EXPECT_EQ(typist.Utf8(), "BOB");
  ULONG job = 0, priority = 0, flag = 0xFFFFFFFF, length = 0, capacity = 0;
  EXPECT_EQ(six_->NtFdDssGetJobNumber(handle, &job), S_OK);
  EXPECT_EQ(job, 42u);
  EXPECT_EQ(six_->NtFdDssGetPriorityLevel(handle, &priority), S_OK);
  EXPECT_EQ(priority, 3u);
  EXPECT_EQ(six_->NtFdDssGetAttributeFlag(handle, &flag), S_OK);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(six_->NtFdDssGetRecTimeLength(handle, &length), S_OK);
  EXPECT_NEAR(length, 3000u, 40u);
  EXPECT_EQ(six_->NtFdDssGetIndexMarkCapacity(handle, &capacity), S_OK);
  EXPECT_EQ(capacity, dss::kIndexMarkCapacity);

  vt::unique_variant marks, starts, ends, names, ids;
  ULONG count = 0;
  ASSERT_EQ(six_->NtFdDssGetIndexMarks(handle, &marks, &count, 65546), S_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(UInts(marks), (std::vector<ULONG>{500, 1200, 2500, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(six_->NtFdDssGetVerbalComments(handle, &starts, &ends, &count, 4), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(UInts(starts)[0], 1000u);
  EXPECT_EQ(UInts(ends)[0], 1500u);
  ASSERT_EQ(six_->NtFdDssGetOptionItems(handle, &names, &ids, &count, 10), S_OK);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(V_VT(&names), VT_ARRAY | VT_BSTR);
  EXPECT_EQ(V_ARRAY(&names)->rgsabound[0].cElements, 2u);
  DATE start = 0;
  EXPECT_EQ(six_->NtFdDssGetRecStartDateTime(handle, &start), S_OK);
  EXPECT_GT(start, 40000.0);

  EXPECT_EQ(six_->NtFdCloseHandle(handle), S_OK);
  EXPECT_EQ(six_->NtFdDssGetJobNumber(handle, &job), kInvalidHandle);
  // A file that is no DSS file is refused at selection.
  const fs::path text = pc_ / "notes.dss";
  WriteFile(text, std::string(4000, 'x'));
  EXPECT_LT(six_->NtFdSelectDssFile(Bstr(text).get(), &handle), 0);
  EXPECT_EQ(handle, 0u);
}

TEST_F(FdTest, NtFdSavesWavAsFfmpegDecodes) {
  ULONG handle = 0;
  ASSERT_EQ(six_->NtFdSelectDssFile(Bstr(recording_).get(), &handle), S_OK);
  const size_t reference = ReferenceSamples(recording_);

  // In the client's thread.
  const fs::path wav = pc_ / "now.wav";
  ASSERT_EQ(six_->NtFdSaveAsWavFile(handle, Bstr(wav).get(), 0, 1, nullptr), S_OK);
  EXPECT_EQ(vtaudio::ReadWav(wav).samples.size(), reference);
  EXPECT_EQ(six_->NtFdSaveAsWavFile(handle, Bstr(wav).get(), 0, 1, nullptr), kFileExists);

  // As a job with progress: rising percentages, 100 last.
  com_ptr<PercentSink> sink;
  ASSERT_EQ(vt::com::make(sink), S_OK);
  const fs::path job = pc_ / "job.wav";
  ASSERT_EQ(six_->NtFdSaveAsWavFile(handle, Bstr(job).get(), 16000, 0, sink.get()), S_OK);
  ASSERT_EQ(WaitForJobEnd(job), S_OK);
  const std::vector<ULONG> calls = sink->Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.front(), 0u);
  EXPECT_EQ(calls.back(), 100u);
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_GT(calls[i], calls[i - 1]);
  const vtaudio::Wav resampled = vtaudio::ReadWav(job);
  EXPECT_EQ(resampled.rate, 16000u);
  EXPECT_EQ(resampled.samples.size(), audio_.FfmpegWav(recording_, 16000).samples.size());

  // Dictation and verbal comments apart (the comment is 1.0 s to 1.5 s).
  const fs::path d = pc_ / "d.wav", v = pc_ / "v.wav";
  ASSERT_EQ(six_->NtFdSaveAsWavFileAndSeparateVerbalComment(handle, Bstr(d).get(), Bstr(v).get(), 0, 0, nullptr),
            S_OK);
  EXPECT_EQ(vtaudio::ReadWav(v).samples.size(), 4000u);
  EXPECT_EQ(vtaudio::ReadWav(d).samples.size() + 4000u, reference);
}

TEST_F(FdTest, NtFdConversionsThatMustNotHappen) {
  ULONG handle = 0;
  ASSERT_EQ(six_->NtFdSelectDssFile(Bstr(recording_).get(), &handle), S_OK);
  const std::string before = ReadFile(recording_);
  const auto listing = Names(pc_);
  // Onto the recording itself; both outputs one file.
  EXPECT_EQ(six_->NtFdSaveAsWavFile(handle, Bstr(recording_).get(), 0, 0, nullptr), kInvalidArg);
  const fs::path one = pc_ / "one.wav";
  EXPECT_EQ(six_->NtFdSaveAsWavFileAndSeparateVerbalComment(handle, Bstr(one).get(), Bstr(one).get(), 0, 0, nullptr),
            kInvalidArg);
  // Cancelled by the client at the first and at a later progress call.
  for (size_t failAt : {1u, 3u}) {
    com_ptr<PercentSink> sink;
  ASSERT_EQ(vt::com::make(sink), S_OK);
    sink->failAt = failAt;
    ASSERT_EQ(six_->NtFdSaveAsWavFile(handle, Bstr(one).get(), 0, 0, sink.get()), S_OK);
    ASSERT_EQ(WaitForJobEnd(one), kFileNotFound);
    EXPECT_EQ(sink->Calls().size(), failAt) << "no progress after the sink failed";
  }
  EXPECT_EQ(ReadFile(recording_), before);
  EXPECT_EQ(Names(pc_), listing);
}

class FdDeviceTest : public FdTest {
 protected:
  void SetUp() override {
    FdTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    onDevice_ = volume_ / "Folder A" / "DS0001.DSS";
    fs::create_directories(onDevice_.parent_path());
    fs::copy_file(recording_, onDevice_, fs::copy_options::overwrite_existing);
    ASSERT_EQ(six_->FdInitialize(), S_OK);
  }
  fs::path onDevice_;
};

TEST_F(FdDeviceTest, FdReadsAndConvertsARecordingOnTheRecorder) {
  ULONG file = 0;
  ASSERT_EQ(six_->FdSelectDssFile(Bstr(onDevice_).get(), &file), S_OK);
  Bstr work;
  EXPECT_EQ(six_->FdDssGetWorkTypeID(file, work.put()), S_OK);
  EXPECT_EQ(work.Utf8(), "LETTER");
  ULONG priority = 0xFFFFFFFF, count = 0;
  EXPECT_EQ(six_->FdDssGetPriorityLevel(file, &priority), S_OK);
  EXPECT_EQ(priority, 3u);
  vt::unique_variant marks;
  ASSERT_EQ(six_->FdDssGetIndexMarks(file, &marks, &count, 65546), S_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(UInts(marks).size(), 10u);

  // Progress in the plug-in's values, (percent, 100), up to two equal values.
  com_ptr<ProgressSink> sink;
  ASSERT_EQ(vt::com::make(sink), S_OK);
  const fs::path wav = pc_ / "device.wav";
  ASSERT_EQ(six_->FdSaveAsWavFile(file, Bstr(wav).get(), 0, 1, sink.get()), S_OK);
  const auto calls = sink->Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.back().total, 100u);
  EXPECT_EQ(calls.back().transferred, 100u);
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_GT(calls[i].total, calls[i - 1].total);
  sink->AddRef();
  EXPECT_EQ(sink->Release(), 1u) << "the component kept a reference to the sink";
  EXPECT_EQ(vtaudio::ReadWav(wav).samples.size(), ReferenceSamples(onDevice_));

  // A sink that fails stops the conversion; nothing is left.
  com_ptr<ProgressSink> failing;
  ASSERT_EQ(vt::com::make(failing), S_OK);
  failing->answer = [](size_t n) { return n == 2 ? E_FAIL : S_OK; };
  const fs::path stopped = pc_ / "stopped.wav";
  EXPECT_EQ(six_->FdSaveAsWavFile(file, Bstr(stopped).get(), 0, 1, failing.get()), kCancelled);
  EXPECT_EQ(failing->Calls().size(), 2u);
  EXPECT_FALSE(fs::exists(stopped));
  EXPECT_EQ(six_->FdCloseHandle(file), S_OK);
}

TEST_F(FdDeviceTest, FdRefusesWhatIsNotTheRecordersOrNotExactlyNamed) {
  ULONG file = 0;
  // A file of the PC is no file of the recorder.
  EXPECT_EQ(six_->FdSelectDssFile(Bstr(recording_).get(), &file), kNotFound);
  // A name the ANSI code page cannot carry exactly is not sent as another name.
  const Bstr lossy(std::string((volume_ / "Folder A").string() + "/DS\xCE\xA9.DSS"));  // U+03A9
  EXPECT_EQ(six_->FdSelectDssFile(lossy.get(), &file), kInvalidArg);
  EXPECT_EQ(six_->FdSelectDssFile(Bstr("").get(), &file), kInvalidArg);
  ASSERT_EQ(six_->FdSelectDssFile(Bstr(onDevice_).get(), &file), S_OK);
  const fs::path one = pc_ / "one.wav";
  EXPECT_EQ(six_->FdSaveAsWavFileAndSeparateVerbalComment(file, Bstr(one).get(), Bstr(one).get(), 0, 0, nullptr),
            kInvalidArg);
  EXPECT_EQ(six_->FdSaveAsWavFile(file, Bstr(onDevice_).get(), 0, 0, nullptr), kInvalidArg);
  EXPECT_EQ(six_->FdSaveAsWavFile(file, lossy.get(), 0, 0, nullptr), kInvalidArg);
  Bstr shortPassword("abc");
  EXPECT_EQ(six_->FdDssSetPassword(file, shortPassword.get()), kInvalidArg);
  // After FdUninitialize the recorder selects nothing.
  EXPECT_EQ(six_->FdUninitialize(), S_OK);
  EXPECT_EQ(six_->FdSelectDssFile(Bstr(onDevice_).get(), &file), kNotInitialized);
  EXPECT_EQ(six_->FdUninitialize(), S_FALSE);
}

// Conversions onto a write-protected or full card, the library's (NtFd) and the
// recorder's (Fd): refused with the card's code before anything is written, or,
// when the card changes while one runs, at its next write; no WAV and no
// temporary file stays on the card.
TEST_F(FdDeviceTest, ConversionsOntoAWriteProtectedOrFullCardAreRefused) {
  const fs::path card = Card();
  const Bstr wav(card / "DS0001.WAV"), verbal(card / "DS0001-V.WAV");
  ULONG fd = 0, ntfd = 0;
  ASSERT_EQ(six_->FdSelectDssFile(Bstr(onDevice_).get(), &fd), S_OK);
  ASSERT_EQ(six_->NtFdSelectDssFile(Bstr(onDevice_).get(), &ntfd), S_OK);
  for (const auto& [status, code] : {std::pair{"protected", kWriteProtect}, {"full", kDiskFull}}) {
    ASSERT_EQ(SetCard(status), VTSIM_S_OK) << cardAnswer_;
    const auto before = Contents(card);
    EXPECT_EQ(six_->FdSaveAsWavFile(fd, wav.get(), 0, 0, nullptr), code) << status << ": the recorder's";
    EXPECT_EQ(six_->NtFdSaveAsWavFile(ntfd, wav.get(), 0, 0, nullptr), code) << status << ": the library's";
    EXPECT_EQ(six_->NtFdSaveAsWavFileAndSeparateVerbalComment(ntfd, wav.get(), verbal.get(), 0, 0, nullptr), code)
        << status;
    EXPECT_EQ(Contents(card), before) << status;

    ASSERT_EQ(SetCard("inserted"), VTSIM_S_OK) << cardAnswer_;
    const auto inserted = Contents(card);
    com_ptr<ProgressSink> sink;
    ASSERT_EQ(vt::com::make(sink), S_OK);
    int32_t changed = -1;
    sink->hook = [&, s = status](size_t n) {
      if (n == 1) changed = SetCard(s);
    };
    EXPECT_EQ(six_->FdSaveAsWavFile(fd, wav.get(), 0, 0, sink.get()), code) << status << " while converting";
    EXPECT_EQ(changed, VTSIM_S_OK) << cardAnswer_;
    for (const auto& call : sink->Calls()) EXPECT_LT(call.total, 100u) << status << ": never complete";
    ASSERT_EQ(SetCard("inserted"), VTSIM_S_OK) << cardAnswer_;
    EXPECT_EQ(Contents(card), inserted) << status << ": nothing of the conversion stays";
  }
  // Inserted again, the card takes the WAV.
  EXPECT_EQ(six_->FdSaveAsWavFile(fd, wav.get(), 0, 0, nullptr), S_OK);
  EXPECT_TRUE(fs::exists(card / "DS0001.WAV"));
  EXPECT_EQ(six_->FdCloseHandle(fd), S_OK);
  EXPECT_EQ(six_->NtFdCloseHandle(ntfd), S_OK);
}

}  // namespace
}  // namespace vtstorage
