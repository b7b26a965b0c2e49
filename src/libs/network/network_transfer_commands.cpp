// DownloadFile and UploadFile: the option table, the progress callback and
// the "silentfail" answer.
#include <algorithm>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "libs/dos/dos.h"
#include "libs/network/network.h"
#include "libs/network/network_commands.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"

namespace qz {

namespace {

// A local file name of the script: memory descriptors are refused.
int LocalName(std::optional<std::string> field, bool* has, std::string* out) {
  // A missing field is no error; *has keeps the false its owner started it with.
  if (!field) return 0;
  if (int err = CheckScriptFileName(field->c_str())) return err;
  *has = true;
  *out = std::move(*field);
  return 0;
}

// A list option's keys in the list's order: the numbers ascending, then
// any other keys in the table's own order (a table walk alone visits the
// numbers in storage order).
struct ListKey {
  // Tells which of the other two members counts: n for a number, text for a string.
  bool number;
  double n;
  std::string text;
};

// Collects the keys alone, so that the callers can fetch the values afterwards in sorted order
// through PushListValue.
std::vector<ListKey> ListKeys(VmState* state, int table) {
  std::vector<ListKey> keys;
  VmPushNil(state);
  while (VmNext(state, table)) {
    // Drops the value and leaves the key on top, where VmNext needs it to go on. Keys that are
    // neither number nor string are passed over.
    VmSetTop(state, -2);
    if (VmType(state, -1) == VM_TNUMBER) {
      keys.push_back({true, VmToNumber(state, -1), {}});
    } else if (VmType(state, -1) == VM_TSTRING) {
      keys.push_back({false, 0, VmToString(state, -1)});
    }
  }
  // Text keys compare as equal among themselves, and the stable sort keeps them as they came: "b",
  // 3, 1, "a" becomes 1, 3, "b", "a".
  std::stable_sort(keys.begin(), keys.end(),
                   [](const ListKey& a, const ListKey& b) { return a.number && (!b.number || a.n < b.n); });
  return keys;
}

// Pushes the value under `key` of the table at `table`.
void PushListValue(VmState* state, int table, const ListKey& key) {
  // `table` has to be a positive index, since the key pushed here would shift what a negative one
  // refers to.
  if (key.number) {
    VmPushNumber(state, key.n);
  } else {
    VmPushLString(state, key.text.data(), key.text.size());
  }
  VmRawGet(state, table);
}

int ReadCustomHeaders(VmState* state, int table, TransferOptions* o) {
  VmPushString(state, "customheaders");
  VmRawGet(state, table);
  // The absolute index stays right while keys and values are pushed above the list.
  const int headers = VmGetTop(state);
  if (VmType(state, headers) == VM_TNIL) {
    VmSetTop(state, -2);
    return 0;
  }
  if (VmType(state, headers) != VM_TTABLE) {
    SetErrorDetail("customheaders");
    return ERR_TABEXPECTED2;
  }
  for (const ListKey& key : ListKeys(state, headers)) {
    // A list of whole lines, or name = value pairs.
    PushListValue(state, headers, key);
    if (VmType(state, -1) != VM_TSTRING && VmType(state, -1) != VM_TNUMBER) return ERR_WRONGUSAGE;
    const std::string value = VmToString(state, -1);
    // A numbered entry such as "X-A: 1" is taken as the whole line, while the key "X-A" with the
    // value 5 becomes "X-A: 5".
    o->customHeaders.push_back(key.number ? value : key.text + ": " + value);
    // Takes the value off again, so the stack does not grow with the length of the list.
    VmSetTop(state, -2);
  }
  VmSetTop(state, -2);
  return 0;
}

int ReadFormData(VmState* state, int table, TransferOptions* o) {
  VmPushString(state, "formdata");
  VmRawGet(state, table);
  const int list = VmGetTop(state);
  if (VmType(state, list) == VM_TNIL) {
    VmSetTop(state, -2);
    return 0;
  }
  if (VmType(state, list) != VM_TTABLE) {
    SetErrorDetail("formdata");
    return ERR_TABEXPECTED2;
  }
  // Set before the entries are read, so an empty list still counts as form data given.
  o->hasFormData = true;
  for (const ListKey& key : ListKeys(state, list)) {
    PushListValue(state, list, key);
    const int entry = VmGetTop(state);
    if (VmType(state, entry) != VM_TTABLE) {
      SetErrorDetail("formdata");
      return ERR_TABEXPECTED2;
    }
    FormPart part;
    std::optional<std::string> name = GetTableFieldString(state, entry, "name");
    // A missing name and an empty one are different errors: the first names the field, the second
    // is wrong usage.
    if (!name) {
      SetErrorDetail("Name");
      return ERR_MISSINGFIELD;
    }
    if (name->empty()) return ERR_WRONGUSAGE;
    part.name = *name;
    if (int err = LocalName(GetTableFieldString(state, entry, "file"), &part.hasFile, &part.file)) return err;
    std::optional<std::string> data = GetTableFieldBytes(state, entry, "data");
    // Exactly one source is required: with both "file" and "data" the two sides are true, with
    // neither both are false, and either case is refused.
    if (part.hasFile == data.has_value()) return ERR_WRONGUSAGE;
    if (data) part.data = *data;
    if (auto type = GetTableFieldString(state, entry, "mimetype")) part.mimeType = *type;
    if (auto alias = GetTableFieldString(state, entry, "filealias")) part.alias = *alias;
    o->formData.push_back(std::move(part));
    VmSetTop(state, -2);
  }
  VmSetTop(state, -2);
  return 0;
}

// Reads the fields both directions share, then branches: an upload returns after its data and form
// parts, so the fields below that are read for downloads only.
int ReadOptions(VmState* state, int table, bool upload, TransferOptions* o, bool* silent) {
  if (auto mode = GetTableFieldInt(state, table, "transfermode")) o->transferMode = *mode;
  if (int err = LocalName(GetTableFieldString(state, table, "file"), &o->hasFile, &o->file)) return err;
  if (auto flag = GetTableFieldFlag(state, table, "encoded")) o->encoded = *flag;
  if (auto proxy = GetTableFieldString(state, table, "proxy")) o->proxy = *proxy;
  // The position matters: errors in the fields after this one can be silenced, while a bad "file"
  // has already returned and is reported as an error.
  if (auto flag = GetTableFieldFlag(state, table, "silentfail")) *silent = *flag;
  if (int err = ReadCustomHeaders(state, table, o)) return err;
  if (upload) {
    if (auto data = GetTableFieldBytes(state, table, "data")) {
      // The flag keeps an empty "data" string apart from a missing one; hasPost does the same for
      // downloads.
      o->hasData = true;
      o->data = *data;
    }
    return ReadFormData(state, table, o);
  }
  if (auto flag = GetTableFieldFlag(state, table, "fail404")) o->fail404 = *flag;
  if (auto flag = GetTableFieldFlag(state, table, "redirect")) o->redirect = *flag;
  if (auto post = GetTableFieldBytes(state, table, "post")) {
    o->hasPost = true;
    o->post = *post;
  }
  if (auto type = GetTableFieldString(state, table, "posttype")) o->postType = *type;
  if (auto agent = GetTableFieldString(state, table, "useragent")) o->userAgent = *agent;
  return 0;
}

// Returns an error code on failure, otherwise the number of values pushed for the script.
int Transfer(VmState* state, bool upload) {
  CheckArgCount(state, upload ? 2 : 1, 4, 0, 0);
  std::size_t length = 0;
  const char* url = VmCheckString(state, 1, &length);
  TransferOptions options;
  bool silent = false;
  int err = 0;
  // A download may leave the table out or pass nil to reach the callback argument; an upload has
  // to bring one, as its content comes from there.
  const bool hasTable = VmGetTop(state) >= 2 && VmType(state, 2) != VM_TNIL;
  if (upload || hasTable) {
    VmCheckTable(state, 2);
    err = ReadOptions(state, 2, upload, &options, &silent);
  }
  ScriptProgress callback(state, 3, 4);
  TransferProgress progress;
  // Without a function as third argument, progress stays as constructed and no script code is
  // called through it.
  if (callback.present()) {
    // Capturing by reference works because the transfer runs to its end within this call, while
    // callback and state still exist.
    progress = [&](int action, std::uint64_t count, std::uint64_t total) {
      return callback.Call(
          [&] {
            SetTableFieldInt(state, "action", action);
            SetTableFieldDouble(state, "count", static_cast<double>(count));
            SetTableFieldDouble(state, "total", static_cast<double>(total));
          },
          kTransferStop);
    };
  }
  TransferResult result;
  // An option error skips the transfer but still passes through the silentfail answer below.
  if (err == 0) {
    std::string_view text(url, length);
    err = upload ? UploadFile(state, text, options, progress, &result)
                 : DownloadFile(state, text, options, progress, &result);
  }
  if (err) {
    // A quit must end the script, so "silentfail" does not hide it.
    if (!silent || err == ERR_USERABORT) return err;
    char message[1024];
    // Same shape as a success, two values, but with the error text in place of the data and 0 as
    // the count.
    VmPushString(state, GetErrorText(err, message, sizeof message));
    VmPushNumber(state, 0);
    return 2;
  }
  if (upload && url[0] != 'h' && url[0] != 'H') return 0;  // FTP uploads answer nothing
  VmPushLString(state, result.data.data(), result.data.size());
  // For uploads this is the length of the answer received, for downloads the count the transfer
  // reported.
  VmPushNumber(state, static_cast<double>(upload ? result.data.size() : result.count));
  return 2;
}

}  // namespace

int CmdDownloadFile(VmState* state) { return Transfer(state, false); }
int CmdUploadFile(VmState* state) { return Transfer(state, true); }

}  // namespace qz
