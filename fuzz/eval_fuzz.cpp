// Eval's expressions: any text, with and without variables, gives a value
// or one of the evaluator's error codes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/error_codes.h"
#include "libs/string/string_eval.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const qz::EvalVariable variables[] = {{"x", 2}, {"Width", 640}, {"n_1", -3.5}};
  for (bool withVariables : {false, true}) {
    double value = 0;
    int code =
        qz::EvaluateExpression(text, withVariables ? variables : std::span<const qz::EvalVariable>(), &value);
    switch (code) {
      case 0:
      case qz::ERR_SYNTAXERROR:
      case qz::ERR_VALUEEXPECTED:
      case qz::ERR_ZERODIVISION:
      case qz::ERR_UNMPARENTHESES:
      case qz::ERR_WRONGOPCST: break;
      default: std::abort();
    }
  }
  return 0;
}
