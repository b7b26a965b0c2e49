// The expression evaluator behind Eval: a tokenizer and a precedence-
// climbing parser that evaluates while it parses. Every value is a double.
#pragma once

#include <span>
#include <string_view>

namespace qz {

struct EvalVariable {
  std::string_view name;  // checked by CheckEvalVariableName
  double value;
};

// 0 when `name` may name a variable: at most 64 bytes, a letter A-Z (any
// case) or "_" first, then letters, digits, "!", "$" or "_"; else
// ERR_WRONGUSAGE.
int CheckEvalVariableName(std::string_view name);

// The value of the whole of `expression`: 0 or ERR_SYNTAXERROR,
// ERR_VALUEEXPECTED, ERR_ZERODIVISION, ERR_UNMPARENTHESES, ERR_WRONGOPCST.
int EvaluateExpression(std::string_view expression, std::span<const EvalVariable> variables, double* value);

}  // namespace qz
