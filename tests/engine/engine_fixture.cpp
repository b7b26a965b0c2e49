/*
 * Points the engine's host callbacks at one shared record, reset before each test, where a test
 * reads the last error detail, argument index and line, and all printed text.
 */
#include "engine_fixture.h"

namespace qz::test {

HostRecord& Reported() {
  static HostRecord r;
  return r;
}

namespace {
// Assigning a null pointer to a std::string is undefined, so null becomes empty.
void RecDetail(const char* d) { Reported().detail = d ? d : ""; }
void RecArg(int i) { Reported().argIndex = i; }
void RecLine(int l) { Reported().errorLine = l; }
void RecPrint(const char* t, int) { Reported().printed += t; }
}  // namespace

void EngineTest::SetUp() {
  Reported() = HostRecord{};
  VmHost host{};
  host.setErrorDetail = RecDetail;
  host.setErrorArgIndex = RecArg;
  host.setErrorLine = RecLine;
  host.print = RecPrint;
  VmSetHost(&host);
  VmFlags().debugOutput = 0;
  L = VmOpen();
  ASSERT_NE(L, nullptr);
}

// L is null when a test closed the machine itself. The quit flag outlives the machine, so it is
// cleared for the next test.
void EngineTest::TearDown() {
  if (L) VmClose(L);
  VmSetHost(nullptr);
  VmFlags().quit->store(0);
}

std::vector<std::uint8_t> EngineTest::Asm(const std::string& text) {
  std::vector<std::uint8_t> chunk;
  std::string err;
  EXPECT_TRUE(tools::Assemble(text, &chunk, &err)) << err;
  return chunk;
}

int EngineTest::Load(const std::vector<std::uint8_t>& chunk) { return LoadChunk(L, chunk, "=test"); }

// A nonzero result may come from the loader or from the run.
int EngineTest::Run(const std::string& text) {
  int rc = Load(Asm(text));
  if (rc != 0) return rc;
  return VmPCall(L, 0, VM_MULTRET, 0);
}

}  // namespace qz::test
