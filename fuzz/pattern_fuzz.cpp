// The pattern matcher on random patterns and subjects in both text modes:
// the matcher itself on raw bytes (malformed UTF-8 included), and the
// find, replace and iterator commands as scripts call them. The matcher
// runs twice, remembering failures from its first step and only after the
// usual number of steps: both must find the same matches and captures, or
// raise the same error. Only the work budget may run out in one run and
// not in the other (it counts steps taken while failures are remembered);
// then the matches found before it ran out agree. Input: one flag byte, the
// pattern, a zero byte, the subject. Pattern errors unwind to the protected
// call; nothing may read outside either string.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/error_codes.h"
#include "engine/vm.h"
#include "libs/string/string.h"
#include "libs/string/string_handlers.h"
#include "libs/string/string_pattern.h"
#include "runtime/runtime_lists.h"

namespace {

// Remembered failures and the work budget bound a search to a few
// (subject x pattern) steps worked out afresh, each scanning at most the
// subject; the iterator repeats the search once per match.
constexpr std::size_t kMaxPattern = 96;
constexpr std::size_t kMaxSubject = 200;

struct Job {
  std::string_view subject;
  std::string_view pattern;
  bool utf8;
  std::ptrdiff_t memoAfter;  // -1: as InitMatchState sets it
  std::string found;         // every match and capture as byte offsets
  qz::MatchState ms;         // here, so that it can be read after an error
};

int MatchEverywhere(qz::VmState* state) {
  auto* job = static_cast<Job*>(qz::VmToUserdata(state, 1));
  qz::MatchState& ms = job->ms;
  qz::InitMatchState(&ms, state, job->subject, job->pattern, job->utf8);
  if (job->memoAfter >= 0) ms.memoAfter = job->memoAfter;  // else the usual budget
  const char* from = ms.subjectStart;
  while (true) {
    const char* start = nullptr;
    const char* end = qz::FindPatternFrom(&ms, from, job->pattern.data(), false, &start);
    if (end == nullptr) break;
    if (start < ms.subjectStart || end < start || end > ms.subjectEnd) std::abort();
    for (int i = 0; i < ms.level; ++i) {
      const qz::PatternCapture& cap = ms.capture[i];
      if (cap.start < ms.subjectStart || cap.start > ms.subjectEnd) std::abort();
      if (cap.length >= 0 && cap.start + cap.length > ms.subjectEnd) std::abort();
      job->found += " " + std::to_string(cap.start - ms.subjectStart) + ":" + std::to_string(cap.length);
    }
    job->found +=
        " [" + std::to_string(start - ms.subjectStart) + "," + std::to_string(end - ms.subjectStart) + "]";
    qz::PushCaptures(&ms, start, end);
    qz::VmSetTop(state, 1);
    if (start >= ms.subjectEnd) break;
    from = end > start ? end : qz::NextSubjectChar(&ms, start);
  }
  return 0;
}

void CallCommand(qz::VmState* state, qz::VmCFunction command, const Job& job, bool replace, double encoding) {
  qz::VmSetTop(state, 0);
  qz::VmPushCClosure(state, command, 0);
  qz::VmPushLString(state, job.subject.data(), job.subject.size());
  qz::VmPushLString(state, job.pattern.data(), job.pattern.size());
  if (replace) qz::VmPushString(state, "<%0>");
  qz::VmPushNumber(state, replace ? 100 : 0);
  qz::VmPushNumber(state, encoding);
  qz::VmPCall(state, replace ? 5 : 4, qz::VM_MULTRET, 0);
}

void RunIterator(qz::VmState* state, const Job& job, double encoding) {
  qz::VmSetTop(state, 0);
  qz::VmPushCClosure(state, qz::CmdPatternFindStr, 0);
  qz::VmPushLString(state, job.subject.data(), job.subject.size());
  qz::VmPushLString(state, job.pattern.data(), job.pattern.size());
  qz::VmPushNumber(state, encoding);
  if (qz::VmPCall(state, 3, 1, 0) != 0) return;
  for (std::size_t i = 0; i <= job.subject.size() + 1; ++i) {
    qz::VmSetTop(state, 1);
    qz::VmPushValue(state, 1);
    if (qz::VmPCall(state, 0, qz::VM_MULTRET, 0) != 0 || qz::VmGetTop(state) == 1) return;
  }
  std::abort();  // an iterator must end after at most one match per position
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool host = (qz::InstallRuntimeHost(), true);
  (void)host;
  if (size < 1) return 0;
  const char* text = reinterpret_cast<const char*>(data + 1);
  std::string_view rest(text, size - 1);
  std::size_t split = rest.find('\0');
  if (split == std::string_view::npos) split = rest.size();
  Job job;
  job.pattern = rest.substr(0, split);
  // Never a null pointer, even for an empty subject.
  job.subject = rest.substr(split < rest.size() ? split + 1 : rest.size());
  if (job.pattern.size() > kMaxPattern || job.subject.size() > kMaxSubject) return 0;
  job.utf8 = (data[0] & 1) != 0;
  double encoding = job.utf8 ? 1 : 0;

  qz::VmState* state = qz::VmOpen();
  job.memoAfter = 0;
  int code = qz::VmCPCall(state, MatchEverywhere, &job);
  bool spent = job.ms.workLeft < 0;
  std::string remembering = std::move(job.found);
  job.found.clear();
  job.memoAfter = -1;
  int usualCode = qz::VmCPCall(state, MatchEverywhere, &job);
  bool usualSpent = job.ms.workLeft < 0;
  if (spent || usualSpent) {
    // A run that ran out of budget found what the other found up to there.
    auto isPrefix = [](const std::string& a, const std::string& b) { return b.compare(0, a.size(), a) == 0; };
    bool consistent = spent && usualSpent
                          ? isPrefix(remembering, job.found) || isPrefix(job.found, remembering)
                      : spent ? isPrefix(remembering, job.found)
                              : isPrefix(job.found, remembering);
    if (!consistent || (spent && code != qz::ERR_COMPLEXPATTERN) ||
        (usualSpent && usualCode != qz::ERR_COMPLEXPATTERN))
      std::abort();
  } else if (usualCode != code || job.found != remembering) {
    std::abort();
  }
  CallCommand(state, qz::CmdPatternFindStrDirect, job, false, encoding);
  CallCommand(state, qz::CmdPatternReplaceStr, job, true, encoding);
  RunIterator(state, job, encoding);
  qz::VmClose(state);
  return 0;
}
