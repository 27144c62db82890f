// A member tested as extraction would unpack it, without writing anything:
// its place in an OutputTree (the members' outputs so far), its data read
// and decoded to a sink, and the fate extraction would give it. kobrex-list
// --test gives its verdicts from it, and the list fuzzer checks those
// against what extraction really does.
#ifndef KOBREX_ARCHIVE_MEMBER_TEST_H_
#define KOBREX_ARCHIVE_MEMBER_TEST_H_

#include <cstdint>

#include "archive/member_data.h"
#include "archive/member_plan.h"
#include "archive/output_tree.h"
#include "codec/stream.h"

struct MemberTest {
  // kUnpack when the member would come out whole; else the plan's refusal,
  // or kOpenFailed, kReadFailed or kWriteFailed as extraction would end it.
  MemberFate fate;
  // The bytes its data made: the stored bytes of a stored member; of a
  // coded member those its coded data produced, fewer than the declared
  // size when it stopped short (zeros make up the rest), and more when it
  // went on past it (coded_left).
  uint64_t produced;
  // Coded data went on once the declared size was made.
  bool coded_left;
};

// Tests the member `plan` whose stored bytes `bytes` are being read, the
// way extraction goes: its folders opened in `tree`, then its data, then
// its file placed, each of which an earlier member's output may stand in
// the way of. A member the plan refuses is left alone, its fate the plan's.
// The member's output goes to `sink` when given (zeros making up a short
// coded member included, as in the file extraction writes), else nowhere.
// Its bytes are read only when its folders could be opened.
MemberTest TestMember(OutputTree* tree, const MemberPlan& plan, MemberBytes* bytes,
                      const ByteSink* sink = nullptr);

#endif  // KOBREX_ARCHIVE_MEMBER_TEST_H_
