// The layout walk: tags are executed as they come, the visible characters
// are copied into the output, and runs of one style on one line are
// measured with the font engine. Lines break at line feeds, at tabs without
// a stop to their right, and before words that would pass the wrap width
// (or that the record's word-wrap table names).
#include "text/text_layout.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <iterator>
#include <new>

#include "base/error_codes.h"
#include "engine/vm_object.h"
#include "runtime/arg_readers.h"

namespace qz {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool EndsWord(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithWord(const std::string& text, std::size_t at, const char* word) {
  for (std::size_t k = 0; word[k]; ++k) {
    if (at + k >= text.size() || Lower(text[at + k]) != word[k]) return false;
  }
  return true;
}

// Joins the engine extent of text that follows `into`'s text, its pen
// starting at `offset`: measuring the two texts as one gives the same,
// since pens advance by whole pixels and kerning counts per pair.
void JoinExtent(TextExtentRecord* into, const TextExtentRecord& piece, std::int32_t offset) {
  const bool inked = into->maxX >= into->minX;
  if (piece.maxX >= piece.minX) {
    into->minX = inked ? std::min(into->minX, offset + piece.minX) : offset + piece.minX;
    into->maxX = inked ? std::max(into->maxX, offset + piece.maxX) : offset + piece.maxX;
    into->minY = inked ? std::min(into->minY, piece.minY) : piece.minY;
    into->maxY = inked ? std::max(into->maxY, piece.maxY) : piece.maxY;
  }
  into->width = offset + piece.width;
}

class Layout {
 public:
  Layout(VmState* vm, TextRecord* record, const LayoutControls& controls, LayoutResult* out)
      : vm_(vm), rec_(record), c_(controls), out_(out), text_(record->text) {
    std::fill(std::begin(beforeBlank_), std::end(beforeBlank_), kNoKerning);
    std::fill(std::begin(afterBlank_), std::end(afterBlank_), kNoKerning);
  }

  int Run();

 private:
  int PendingExtent(std::size_t end, TextExtentRecord* out);
  bool JoinWord(int* code);
  std::int32_t BlankKerning(char left, char right);
  int AddRun(std::size_t start, std::size_t length);
  int Flush();
  void NewLine();
  int Measure(std::size_t start, std::size_t length, const TextStyle& style, TextExtentRecord* e) {
    *e = {};
    if (length == 0) return 0;
    return MeasureTextRun(out_->output.data() + start, length, rec_->encoding, style, e);
  }
  int Word();
  int Tag();
  int Value(double* value);
  int ChangeStyle(const TextStyle& next);
  int BreakBeforeWord();
  int Tab();
  int TrimLineEnds();

  VmState* vm_;
  TextRecord* rec_;
  const LayoutControls& c_;
  LayoutResult* out_;
  const std::string& text_;
  std::size_t i_ = 0;
  TextStyle style_{};
  std::vector<std::uint32_t> colours_;
  std::size_t pendStart_ = 0;
  // The engine extent of the pending text [cachedStart_, cachedEnd_) in
  // cachedStyle_, grown as the pending text grows.
  TextExtentRecord cached_{};
  std::size_t cachedStart_ = static_cast<std::size_t>(-1), cachedEnd_ = 0;
  TextStyle cachedStyle_{};
  // The kept extent as it was when the current word began.
  TextExtentRecord wordCached_{};
  std::size_t wordCachedStart_ = 0, wordCachedEnd_ = 0;
  // A word joined to the kept extent (JoinWord): the extent through the
  // blanks before it and the word's own, which a break carries over.
  bool joined_ = false;
  TextExtentRecord beforeWord_{}, word_{};
  // The blank's engine extent in blankStyle_, and the kerning of ASCII
  // characters against the blank (kNoKerning: not asked yet).
  static constexpr std::int32_t kNoKerning = INT32_MIN;
  TextExtentRecord blank_{};
  std::uint32_t blankStyle_ = 0;
  bool haveBlank_ = false;
  std::int32_t blankBlank_ = kNoKerning;
  std::int32_t beforeBlank_[128], afterBlank_[128];
  std::int32_t pendX_ = 0;
  std::int32_t y_ = 0;
  bool pendWordStart_ = true;
  std::int32_t lineHeight_ = 0;
  std::int32_t words_ = 0;
  std::size_t wrapIndex_ = 0, tabIndex_ = 0;
  // The word being read: where its characters begin, the first run made
  // while reading it, and whether a tag flushed part of it.
  std::size_t wordOut_ = 0, wordRun_ = 0;
  bool wordFlushed_ = false;
};

// The engine extent of the pending text up to `end`. Measuring the whole
// line again after every word would make wrapping quadratic in the line's
// length: only what was added since the last call is measured, together
// with the character before it so that the kerning across the join counts,
// and joined to the kept extent.
int Layout::PendingExtent(std::size_t end, TextExtentRecord* out) {
  const char* base = out_->output.data();
  Font* font = style_.font;
  const bool sameStyle = std::memcmp(&cachedStyle_, &style_, sizeof(TextStyle)) == 0;
  if (cachedStart_ != pendStart_ || end < cachedEnd_ || !sameStyle || cachedEnd_ == pendStart_) {
    cached_ = {};
    cached_.maxX = -1;
    if (end > pendStart_) {
      if (int code = FontTextExtent(font, base + pendStart_, end - pendStart_, rec_->encoding, style_.style,
                                    &cached_))
        return code;
    }
    cachedStart_ = pendStart_;
    cachedEnd_ = end;
    cachedStyle_ = style_;
  } else if (end > cachedEnd_) {
    std::size_t previous = cachedEnd_ - 1;
    if (rec_->encoding == 1) {
      while (previous > pendStart_ && (static_cast<unsigned char>(base[previous]) & 0xC0) == 0x80) --previous;
    }
    TextExtentRecord added{};
    if (int code = FontTextExtent(font, base + previous, end - previous, rec_->encoding, style_.style, &added,
                                  cachedEnd_ - previous))
      return code;
    JoinExtent(&cached_, added, cached_.width);
    cachedEnd_ = end;
  }
  *out = cached_;
  return 0;
}

// The kerning of `left` against `right`, one of them the blank, both
// ASCII: asked of the font once per layout.
std::int32_t Layout::BlankKerning(char left, char right) {
  std::int32_t* slot = left == ' '
                           ? (right == ' ' ? &blankBlank_ : &afterBlank_[static_cast<unsigned char>(right)])
                           : &beforeBlank_[static_cast<unsigned char>(left)];
  if (*slot == kNoKerning) {
    const char first[2] = {left, '\0'}, second[2] = {right, '\0'};
    *slot = FontGetKerning(style_.font, first, second, rec_->encoding);
  }
  return *slot;
}

// The pending extent through the word just read, in the common case of
// wrapped text: the word follows blanks (or begins the pending text), in
// the style of the kept extent, and the characters at the joins are ASCII.
// The word is measured alone, as a line it begins would measure it, and
// joined to the kept extent by the blanks' advances and the pair kerning.
// False when the case is not this one (nothing changed then); else the
// extent is kept as PendingExtent keeps it, and *code is the measure's.
bool Layout::JoinWord(int* code) {
  *code = 0;
  const std::string& output = out_->output;
  const std::size_t end = output.size();
  if (wordFlushed_ || wordOut_ >= end || static_cast<unsigned char>(output[wordOut_]) >= 0x80) return false;
  const bool kept = cachedStart_ == pendStart_ && cachedEnd_ > pendStart_ && cachedEnd_ <= wordOut_;
  if (kept && std::memcmp(&cachedStyle_, &style_, sizeof(TextStyle)) != 0) return false;
  const std::size_t blanksFrom = kept ? cachedEnd_ : pendStart_;
  if (kept && (blanksFrom == wordOut_ || static_cast<unsigned char>(output[blanksFrom - 1]) >= 0x80))
    return false;
  for (std::size_t k = blanksFrom; k < wordOut_; ++k) {
    if (output[k] != ' ') return false;
  }
  if (!haveBlank_ || blankStyle_ != style_.style) {
    if ((*code = FontTextExtent(style_.font, " ", 1, rec_->encoding, style_.style, &blank_))) return true;
    blankStyle_ = style_.style;
    haveBlank_ = true;
  }
  // A blank with ink is not worth a case of its own.
  if (blank_.maxX >= blank_.minX) return false;
  if ((*code = FontTextExtent(style_.font, output.data() + wordOut_, end - wordOut_, rec_->encoding,
                              style_.style, &word_)))
    return true;
  const std::size_t blanks = wordOut_ - blanksFrom;
  TextExtentRecord line{};
  line.maxX = -1;
  if (kept) line = cached_;
  std::int32_t pen = line.width;
  if (blanks > 0) {
    pen += (kept ? BlankKerning(output[blanksFrom - 1], ' ') : 0) + blank_.width;
    for (std::size_t k = 1; k < blanks; ++k) pen += BlankKerning(' ', ' ') + blank_.width;
    line.width = pen;
    pen += BlankKerning(' ', output[wordOut_]);
  }
  beforeWord_ = line;
  if (kept || blanks > 0) {
    JoinExtent(&line, word_, pen);
  } else {
    line = word_;
  }
  cached_ = line;
  cachedStart_ = pendStart_;
  cachedEnd_ = end;
  cachedStyle_ = style_;
  joined_ = true;
  return true;
}

// A run of the characters [start, start + length) of the output at the
// pen, in the current style.
int Layout::AddRun(std::size_t start, std::size_t length) {
  TextRun r;
  r.start = start;
  r.length = length;
  r.x = pendX_;
  r.y = y_;
  r.wordStart = pendWordStart_;
  r.style = style_;
  if (start == pendStart_) {
    if (int code = PendingExtent(start + length, &r.extent)) return code;
    FinishRunExtent(style_, &r.extent);
  } else if (int code = Measure(r.start, r.length, style_, &r.extent)) {
    return code;
  }
  out_->runs.push_back(r);
  return 0;
}

int Layout::Flush() {
  const std::size_t length = out_->output.size() - pendStart_;
  if (length == 0) return 0;
  if (int code = AddRun(pendStart_, length)) return code;
  pendX_ += out_->runs.back().extent.width;
  pendStart_ = out_->output.size();
  pendWordStart_ = false;
  return 0;
}

void Layout::NewLine() {
  y_ += lineHeight_;
  pendX_ = 0;
  pendWordStart_ = true;
}

int Layout::ChangeStyle(const TextStyle& next) {
  if (std::memcmp(&next, &style_, sizeof(TextStyle)) == 0) return 0;
  if (out_->output.size() > pendStart_) {
    if (int code = Flush()) return code;
    wordFlushed_ = true;
  }
  style_ = next;
  return 0;
}

int Layout::Value(double* value) {
  while (i_ < text_.size() && IsBlank(text_[i_])) ++i_;
  if (i_ >= text_.size() || text_[i_] == ']' || text_[i_] == ',') return ERR_TEXTARG;
  if (text_[i_] == '"') return ERR_VALUEEXPECTED;
  if (text_[i_] == '#') {
    const char* str = nullptr;
    int length = 0;
    if (vm_ == nullptr || ParseConstantRef(vm_, text_.c_str() + i_, &length, &str, value) != 0 ||
        str != nullptr)
      return ERR_VALUEEXPECTED;
    i_ += static_cast<std::size_t>(length);
  } else {
    const std::size_t start = i_;
    while (i_ < text_.size() && text_[i_] != ',' && text_[i_] != ']' && !IsBlank(text_[i_])) ++i_;
    if (!VmStringToNumber(text_.c_str() + start, i_ - start, value)) return ERR_VALUEEXPECTED;
  }
  while (i_ < text_.size() && IsBlank(text_[i_])) ++i_;
  return 0;
}

// At a "[" that is not doubled.
int Layout::Tag() {
  ++i_;
  auto blanks = [&] {
    while (i_ < text_.size() && IsBlank(text_[i_])) ++i_;
  };
  blanks();
  bool closing = false;
  if (i_ < text_.size() && text_[i_] == '/') {
    closing = true;
    ++i_;
    blanks();
  }
  TextStyle next = style_;
  auto letterTag = [&](std::uint32_t bit) -> int {
    const std::size_t after = i_ + 1;
    if (after < text_.size() && !IsBlank(text_[after]) && text_[after] != ']') return ERR_UNKTEXTFMT;
    i_ = after;
    next.style = closing ? next.style & ~bit : next.style | bit;
    return 0;
  };
  auto skipWord = [&](std::size_t letters) {
    i_ += letters;
    while (i_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[i_]))) ++i_;
  };
  int code = 0;
  const char first = i_ < text_.size() ? Lower(text_[i_]) : '\0';
  if (first == 'b' && !StartsWithWord(text_, i_, "bo")) {
    code = letterTag(TEXTSTYLE_BOLD);
  } else if (first == 'i') {
    code = letterTag(TEXTSTYLE_ITALIC);
  } else if (first == 'u') {
    code = letterTag(TEXTSTYLE_UNDERLINED);
  } else if (StartsWithWord(text_, i_, "color")) {
    skipWord(5);
    blanks();
    if (closing) {
      if (colours_.empty()) return ERR_TEXTSYNTAX;
      next.color = colours_.back();
      colours_.pop_back();
    } else {
      if (i_ >= text_.size() || text_[i_] != '=') return ERR_TEXTARG;
      ++i_;
      double value = 0;
      if ((code = Value(&value))) return code;
      try {
        colours_.push_back(style_.color);
      } catch (const std::bad_alloc&) {
        return ERR_MEM;
      }
      next.color = static_cast<std::uint32_t>(VmNumberToPattern(value));
    }
  } else if (StartsWithWord(text_, i_, "shadow") || StartsWithWord(text_, i_, "edge")) {
    const bool shadow = Lower(text_[i_]) == 's';
    skipWord(shadow ? 6 : 4);
    blanks();
    const std::uint32_t bit = shadow ? TEXTSTYLE_SHADOW : TEXTSTYLE_EDGE;
    if (closing) {
      next.style &= ~bit;
    } else {
      next.style |= bit;
      if (i_ < text_.size() && text_[i_] == '=') {
        ++i_;
        const int most = shadow ? 3 : 2;
        for (int k = 0; k < most; ++k) {
          double value = 0;
          if ((code = Value(&value))) return code;
          const std::int32_t v = VmNumberToSigned(value);
          if (k == 0) {
            (shadow ? next.shadowColor : next.edgeColor) =
                static_cast<std::uint32_t>(VmNumberToPattern(value));
          } else if (k == 1) {
            if (v < 1 || v > (shadow ? 64 : 8)) return ERR_WRONGUSAGE;
            (shadow ? next.shadowSize : next.edgeSize) = v;
          } else {
            next.shadowDirection = v & 0xFF;
          }
          if (i_ >= text_.size() || text_[i_] != ',') break;
          ++i_;
        }
      }
    }
  } else {
    return ERR_UNKTEXTFMT;
  }
  if (code) return code;
  blanks();
  if (i_ >= text_.size() || text_[i_] != ']') return ERR_SQBRACKETCLOSE;
  ++i_;
  return ChangeStyle(next);
}

int Layout::Word() {
  wordOut_ = out_->output.size();
  wordRun_ = out_->runs.size();
  wordFlushed_ = false;
  wordCached_ = cached_;
  wordCachedStart_ = cachedStart_;
  wordCachedEnd_ = cachedEnd_;
  joined_ = false;
  // Whether the word begins its line at x = 0 (such a word never breaks).
  const bool startsLine = wordOut_ == pendStart_ && pendX_ == 0;
  while (i_ < text_.size() && !EndsWord(text_[i_])) {
    const char ch = text_[i_];
    if ((ch == '[' || ch == ']') && i_ + 1 < text_.size() && text_[i_ + 1] == ch) {
      out_->output += ch;
      i_ += 2;
    } else if (ch == ']' && !c_.tagsOff) {
      return ERR_TEXTSYNTAX;
    } else if (ch == '[' && !c_.tagsOff) {
      if (int code = Tag()) return code;
    } else {
      out_->output += ch;
      ++i_;
    }
  }
  const std::int32_t number = words_++;
  bool breakHere = false;
  if (c_.replayWordWrap) {
    while (wrapIndex_ < rec_->wordWrap.size() && rec_->wordWrap[wrapIndex_] < number) ++wrapIndex_;
    breakHere = wrapIndex_ < rec_->wordWrap.size() && rec_->wordWrap[wrapIndex_] == number;
  } else if (c_.wrapWidth > 0) {
    TextExtentRecord pending;
    int code = 0;
    if (JoinWord(&code)) {
      if (code) return code;
      pending = cached_;
    } else if ((code = PendingExtent(out_->output.size(), &pending))) {
      return code;
    }
    FinishRunExtent(style_, &pending);
    std::int32_t lineEnd = pendX_ + pending.boxWidth + pending.rightExtension;
    if (out_->output.size() == pendStart_ && !out_->runs.empty()) {
      const TextRun& last = out_->runs.back();
      lineEnd = last.x + last.extent.boxWidth + last.extent.rightExtension;
    }
    breakHere = lineEnd > c_.wrapWidth;
    if (breakHere && !startsLine && rec_->hasWordWrap) rec_->wordWrap.push_back(number);
  }
  if (!breakHere || startsLine) return 0;
  return BreakBeforeWord();
}

int Layout::BreakBeforeWord() {
  if (!wordFlushed_) {
    // The text before the word stays on this line; the word begins the next.
    if (wordOut_ > pendStart_) {
      // The line's text before the word: the kept extent from before the
      // word, grown by the blanks only.
      if (joined_) {
        cached_ = beforeWord_;
        cachedEnd_ = wordOut_;
      } else if (wordCachedStart_ == pendStart_ && wordCachedEnd_ <= wordOut_ &&
                 wordCachedEnd_ > pendStart_) {
        cached_ = wordCached_;
        cachedEnd_ = wordCachedEnd_;
      }
      if (int code = AddRun(pendStart_, wordOut_ - pendStart_)) return code;
    }
    NewLine();
    pendStart_ = wordOut_;
    if (joined_) {
      // The word's own extent begins the next line's.
      cached_ = word_;
      cachedStart_ = wordOut_;
      cachedEnd_ = out_->output.size();
    }
    return 0;
  }
  // Parts of the word are runs already: split the run the word began in at
  // the word's start and move every run of the word to the next line.
  std::vector<TextRun>& runs = out_->runs;
  TextRun& first = runs[wordRun_];
  std::size_t moveFrom = wordRun_;
  if (first.start + first.length <= wordOut_) {
    // The run ended where the word began (a tag opened the word).
    moveFrom = wordRun_ + 1;
  } else if (first.start < wordOut_) {
    TextRun tail = first;
    tail.length = first.start + first.length - wordOut_;
    tail.start = wordOut_;
    first.length = wordOut_ - first.start;
    if (int code = Measure(first.start, first.length, first.style, &first.extent)) return code;
    if (int code = Measure(tail.start, tail.length, tail.style, &tail.extent)) return code;
    try {
      runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(wordRun_) + 1, tail);
    } catch (const std::bad_alloc&) {
      return ERR_MEM;
    }
    moveFrom = wordRun_ + 1;
  }
  NewLine();
  // Without runs of its own the word is all pending text, which now starts
  // the line.
  if (moveFrom == runs.size()) return 0;
  runs[moveFrom].wordStart = true;
  for (std::size_t k = moveFrom; k < runs.size(); ++k) {
    runs[k].x = pendX_;
    runs[k].y = y_;
    pendX_ += runs[k].extent.width;
  }
  pendWordStart_ = false;
  return 0;
}

int Layout::Tab() {
  if (int code = Flush()) return code;
  ++i_;
  std::int32_t stop = -1;
  if (c_.replayTabs && tabIndex_ < rec_->tabRecord.size()) {
    stop = rec_->tabRecord[tabIndex_++];
    if (stop >= rec_->tabCount) stop = -1;
  } else {
    for (std::int32_t k = 0; k < rec_->tabCount && k < 32; ++k) {
      if (rec_->tabStops[k] > pendX_ + rec_->leftMargin) {
        stop = k;
        break;
      }
    }
    if (stop >= 0 && c_.wrapWidth > 0 && rec_->tabStops[stop] >= c_.wrapWidth) stop = -1;
    if (rec_->hasTabRecord && !c_.replayTabs) {
      try {
        rec_->tabRecord.push_back(stop);
      } catch (const std::bad_alloc&) {
        return ERR_MEM;
      }
    }
  }
  if (stop < 0) {
    NewLine();
  } else {
    pendX_ = rec_->tabStops[stop] - rec_->leftMargin;
    pendWordStart_ = true;
  }
  return 0;
}

int Layout::TrimLineEnds() {
  std::vector<TextRun>& runs = out_->runs;
  for (std::size_t k = runs.size(); k-- > 0;) {
    const bool lastOfLine = k + 1 == runs.size() || runs[k + 1].y != runs[k].y;
    if (!lastOfLine) continue;
    TextRun& r = runs[k];
    if (c_.align == TEXTALIGN_LEFT && !(r.style.style & TEXTSTYLE_UNDERLINED)) continue;
    std::size_t length = r.length;
    while (length > 0 && out_->output[r.start + length - 1] == ' ') --length;
    if (length == r.length) continue;
    if (length == 0) {
      runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(k));
      continue;
    }
    r.length = length;
    if (int code = Measure(r.start, r.length, r.style, &r.extent)) return code;
  }
  return 0;
}

int Layout::Run() {
  style_ = rec_->style;
  lineHeight_ = rec_->style.font->height;
  pendX_ = c_.startX;
  try {
    out_->output.reserve(text_.size() + 1);
    // Roughly a run a line: growing the list run by run would copy it over and over.
    out_->runs.reserve(text_.size() / 24 + 4);
    TextExtentRecord space;
    if (int code = MeasureTextRun(" ", 1, rec_->encoding, rec_->style, &space)) return code;
    out_->spaceWidth = space.width;
    while (i_ < text_.size()) {
      const char ch = text_[i_];
      if (ch == '\r') {
        ++i_;
      } else if (ch == '\n') {
        if (int code = Flush()) return code;
        NewLine();
        ++i_;
      } else if (ch == ' ' || (ch == '\t' && c_.tabsAsSpaces)) {
        if (c_.align == TEXTALIGN_JUSTIFIED) {
          if (int code = Flush()) return code;
          pendX_ += out_->spaceWidth;
          pendWordStart_ = true;
        } else {
          if (out_->output.size() == pendStart_) pendWordStart_ = true;
          out_->output += ' ';
        }
        ++i_;
      } else if (ch == '\t') {
        if (int code = Tab()) return code;
      } else {
        if (int code = Word()) return code;
      }
    }
    if (int code = Flush()) return code;
    if (int code = TrimLineEnds()) return code;
  } catch (const std::bad_alloc&) {
    return ERR_MEM;
  }
  out_->finalX = pendX_;
  out_->lastY = y_;
  return 0;
}

}  // namespace

int LayoutText(VmState* vm, TextRecord* record, const LayoutControls& controls, LayoutResult* out) {
  *out = {};
  Layout layout(vm, record, controls, out);
  return layout.Run();
}

}  // namespace qz
