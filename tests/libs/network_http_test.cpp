// HTTP downloads and uploads against loopback peers: the exact request
// bytes, replies of every kind, redirects, local files, progress and
// multipart bodies checked with Python's own MIME parser.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "event/event.h"
#include "libs/net_peer.h"
#include "libs/network_fixture.h"
#include "libs/network/transfer_parse.h"
#include "runtime/arg_readers.h"
#include "support/ref_tools.h"
#include "support/temp_files.h"
#include "support/tool_output.h"

namespace qz {
namespace {

using test::CannedHttpPeer;
using test::Global;
using test::NetNil;

std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class HttpTest : public test::NetworkTest {
 protected:
  testsupport::TempDir dir{"qznet"};
};

TEST_F(HttpTest, RequestBytes) {
  const std::string head =
      " HTTP/1.1\r\nTE: trailers\r\nConnection: close, TE\r\nHost: 127.0.0.1\r\n"
      "User-Agent: Quazelite 7.1\r\n";
  struct Case {
    std::string path;  // after the port
    bool encoded;
    std::string request;
  } cases[] = {
      {"/a b", false, "GET /a%20b" + head + "\r\n"},
      {"/a%20b", true, "GET /a%20b" + head + "\r\n"},
      {"/x?q=1+2,$\"", false, "GET /x?q=1%2b2%2c%24%22" + head + "\r\n"},
      {"/%7e%41", true, "GET /%7eA" + head + "\r\n"},
      {"", false, "GET /" + head + "\r\n"},
  };
  for (const Case& c : cases) {
    CannedHttpPeer peer({Ok("body")});
    Options("o", {{"encoded", c.encoded ? 1.0 : 0.0}});
    ASSERT_EQ(CallText("DownloadFile", {peer.url(c.path), Global{"o"}}), "'body' 4") << c.path;
    ASSERT_EQ(peer.requests.size(), 1u);
    EXPECT_EQ(peer.requests[0], c.request) << c.path;
  }
  {
    // Upper-case scheme, credentials (escaped in the URL, decoded before
    // they are encoded for the header), a POST body.
    CannedHttpPeer peer({Ok("a"), Ok("b")});
    const std::string port = std::to_string(peer.port());
    ASSERT_EQ(Call("DownloadFile", {"HTTP://user:pass@127.0.0.1:" + port + "/p"}), 0);
    EXPECT_NE(peer.requests[0].find("\r\nAuthorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos);
    Options("o", {{"post", "a=1"}});
    ASSERT_EQ(Call("DownloadFile", {"http://u:p$+,@127.0.0.1:" + port + "/f", Global{"o"}}), 0);
    EXPECT_EQ(peer.requests[1].substr(0, 8), "POST /f ");
    EXPECT_NE(peer.requests[1].find("Authorization: Basic dTpwJCss\r\n"), std::string::npos);  // "u:p$+,"
    EXPECT_NE(
        peer.requests[1].find("Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n"),
        std::string::npos);
    EXPECT_EQ(peer.requests[1].substr(peer.requests[1].size() - 7), "\r\n\r\na=1");
  }
}

TEST_F(HttpTest, BadUrlsAndOptions) {
  struct Case {
    std::string url;
    int code;
  } cases[] = {
      {"gopher://x/", ERR_UNKPROTOCOL}, {"http://:pass@h/", ERR_BADURL},   {"http://user:@h/", ERR_BADURL},
      {"http://h:x/", ERR_BADURL},      {"http://h:99999/", ERR_BADURL},   {"http:///p", ERR_BADURL},
      {"ftp://h/f;type=x", ERR_BADURL}, {"http://u:p\r\n@h/", ERR_BADURL},
  };
  for (const Case& c : cases) EXPECT_EQ(Call("DownloadFile", {c.url}), c.code) << c.url;
  Options("o", {{"post", ""}});
  EXPECT_EQ(Call("DownloadFile", {"http://127.0.0.1:1/", Global{"o"}}), ERR_WRONGUSAGE);
  Options("o", {{"encoded", 1.0}});
  EXPECT_EQ(Call("DownloadFile", {"http://127.0.0.1:1/%zz", Global{"o"}}), ERR_WRONGUSAGE);
  Options("o", {{"transfermode", 5.0}});
  EXPECT_EQ(Call("DownloadFile", {"http://127.0.0.1:1/", Global{"o"}}), ERR_WRONGUSAGE);
  Options("o", {{"file", ":::memory:1"}});
  EXPECT_EQ(Call("DownloadFile", {"http://127.0.0.1:1/", Global{"o"}}), ERR_WRONGUSAGE);

  Options("quiet", {{"silentfail", 1.0}});
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::ClosedLoopbackPort()) + "/";
  ASSERT_EQ(Call("DownloadFile", {refused, Global{"quiet"}}), 0);
  EXPECT_NE(Str(1).find("connection refused"), std::string::npos) << Str(1);
  EXPECT_EQ(Num(2), 0);
  EXPECT_EQ(Call("DownloadFile", {refused}), ERR_SOCKET);
}

TEST_F(HttpTest, Replies) {
  struct Case {
    std::string reply;
    const char* options;  // a global option table, or null
    std::string result;   // the results, or "E<code>"
    std::string detail;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", nullptr, "'hello' 5",
       ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;x=y\r\nab\r\n1\r\nc\r\n0\r\nT: 1\r\n\r\n",
       nullptr, "'abc' 3", ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", nullptr, "E1418", "3000"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffff0\r\n", nullptr, "E1418", "3000"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX\r\n", nullptr, "E1418", "3000"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", nullptr, "E1419", ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", nullptr, "E1418", "3000"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", nullptr, "E1423", ""},
      {"HTTP/1.1 200 OK\r\n\r\nuntil close", nullptr, "'until close' 11", ""},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", nullptr, "'ok' 2", ""},
      {"HTTP/1.1 204 No Content\r\n\r\n", nullptr, "E1418", "204"},
      {"HTTP/1.1 101 Switching\r\n\r\n", nullptr, "E1418", "101"},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", nullptr, "'gone' 4", ""},
      {"HTTP/1.1 404 Not Found\r\n\r\n", "fail", "E1425", "/x y"},
      {"HTTP/1.1 500 Oops\r\nContent-Length: 3\r\n\r\nbad", nullptr, "'bad' 3", ""},
      {"HTTP/1.1 401 Unauthorized\r\n\r\n", nullptr, "E1572", ""},
      {"SMTP ready\r\n\r\n", nullptr, "E1418", "3000"},
      {"HTTP/1.1 200 OK\r\n" + std::string(9000, 'h') + "\r\n\r\n", nullptr, "E1418", "3000"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", nullptr, "E1423", ""},
  };
  Options("fail", {{"fail404", 1.0}});
  for (const Case& c : cases) {
    CannedHttpPeer peer({c.reply});
    const std::string url = peer.url("/x y");
    const int err = c.options ? Call("DownloadFile", {url, Global{c.options}}) : Call("DownloadFile", {url});
    const std::string got = err ? "E" + std::to_string(err) : Results();
    EXPECT_EQ(got, c.result) << c.reply.substr(0, 60);
    if (err && !c.detail.empty()) {
      EXPECT_EQ(GetErrorDetail(), c.detail) << c.reply.substr(0, 60);
    }
  }
  CannedHttpPeer peer({"HTTP/1.1 204 No Content\r\n\r\n", "HTTP/1.1 404 Not Found\r\n\r\n"});
  EXPECT_EQ(Call("DownloadFile", {peer.url("/a")}), ERR_HTTPERROR);
  EXPECT_EQ(ErrorText(ERR_HTTPERROR), "HTTP error 204 occurred!");
  EXPECT_EQ(Call("DownloadFile", {peer.url("/no file"), Global{"fail"}}), ERR_FILENOTFOUND);
  EXPECT_EQ(ErrorText(ERR_FILENOTFOUND), "File /no file not found on this server!");
}

// A quit that arrives while a transfer waits for a server that never
// answers (as at shutdown) ends the transfer at once, long before its
// time-out; the library has no thread of its own to stop.
TEST_F(HttpTest, QuitEndsATransferWaitingForASilentServer) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  test::TcpPeer peer([&](int fd) {
    test::ReadHead(fd);
    RequestQuit();
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
  });
  ASSERT_EQ(Call("SetNetworkTimeout", {60000.0}), 0);
  const auto start = std::chrono::steady_clock::now();
  const int err = Call("DownloadFile", {"http://127.0.0.1:" + std::to_string(peer.port()) + "/x"});
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(err, ERR_USERABORT);
  EXPECT_LT(took, 10.0);
}

TEST_F(HttpTest, ProxyGetsTheWholeUrl) {
  // The named host is never looked up: only the proxy is connected to.
  CannedHttpPeer proxy({Ok("via proxy")});
  Options("o", {{"proxy", "http://127.0.0.1:" + std::to_string(proxy.port())}});
  ASSERT_EQ(CallText("DownloadFile", {"http://origin.invalid/a b", Global{"o"}}), "'via proxy' 9");
  EXPECT_EQ(proxy.requests[0].substr(0, 48), "GET http://origin.invalid/a%20b HTTP/1.1\r\nTE: tr");
  EXPECT_NE(proxy.requests[0].find("\r\nHost: origin.invalid\r\n"), std::string::npos);
  Options("bad", {{"proxy", "socks://127.0.0.1:1"}});
  EXPECT_EQ(Call("DownloadFile", {"http://origin.invalid/", Global{"bad"}}), ERR_WRONGUSAGE);
}

TEST_F(HttpTest, Redirects) {
  // Six 301s: five are followed, the sixth one's body is the result.
  std::vector<std::string> hops;
  for (int i = 1; i <= 6; ++i) {
    const std::string body = "hop " + std::to_string(i);
    hops.push_back("HTTP/1.1 301 Moved\r\nLocation: /next" + std::to_string(i) +
                   "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  CannedHttpPeer chain(hops);
  ASSERT_EQ(CallText("DownloadFile", {chain.url("/start")}), "'hop 6' 5");
  ASSERT_EQ(chain.requests.size(), 6u);
  EXPECT_EQ(chain.requests[5].substr(0, 11), "GET /next5 ");

  // A relative Location resolves against the current path; credentials
  // and custom headers go along while the origin stays.
  CannedHttpPeer relative({"HTTP/1.1 302 Found\r\nLocation: b c\r\n\r\n", Ok("there")});
  VmPushString(vm, "o");
  VmNewTable(vm);
  VmPushString(vm, "customheaders");
  VmNewTable(vm);
  VmPushString(vm, "X-Token: 7");
  VmRawSetI(vm, -2, 0);
  VmSetTable(vm, -3);
  VmSetTable(vm, VM_GLOBALSINDEX);
  const std::string port = std::to_string(relative.port());
  ASSERT_EQ(CallText("DownloadFile", {"http://u:p@127.0.0.1:" + port + "/dir/a", Global{"o"}}), "'there' 5");
  EXPECT_EQ(relative.requests[1].substr(0, 18), "GET /dir/b%20c HTT");
  EXPECT_NE(relative.requests[1].find("Authorization: Basic"), std::string::npos);
  EXPECT_NE(relative.requests[1].find("\r\nX-Token: 7\r\n"), std::string::npos);

  // Another port: neither goes along.
  CannedHttpPeer other({Ok("elsewhere")});
  CannedHttpPeer first({"HTTP/1.1 302 Found\r\nLocation: " + other.url("/o") + "\r\n\r\n"});
  ASSERT_EQ(
      CallText("DownloadFile", {"http://u:p@127.0.0.1:" + std::to_string(first.port()) + "/", Global{"o"}}),
      "'elsewhere' 9");
  EXPECT_NE(first.requests[0].find("Authorization: Basic"), std::string::npos);
  EXPECT_EQ(other.requests[0].find("Authorization"), std::string::npos);
  EXPECT_EQ(other.requests[0].find("X-Token"), std::string::npos);

  // No switch to FTP; with redirects off the 302's body is the result.
  CannedHttpPeer toFtp({"HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/f\r\n\r\n",
                        "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 4\r\n\r\nstay"});
  EXPECT_EQ(Call("DownloadFile", {toFtp.url("/")}), ERR_UNKPROTOCOL);
  Options("stay", {{"redirect", 0.0}});
  EXPECT_EQ(CallText("DownloadFile", {toFtp.url("/"), Global{"stay"}}), "'stay' 4");
}

// Progress tables seen; the answer stops the transfer once `g_stopAt`
// bytes arrived (0: never).
struct Progress {
  double action, count, total;
};
std::vector<Progress> g_progress;
double g_stopAt = 0;

int ProgressCallback(VmState* vm) {
  auto field = [vm](const char* key) { return test::FieldNumber(vm, key); };
  g_progress.push_back({field("action"), field("count"), field("total")});
  VmPushBoolean(vm, g_stopAt > 0 && g_progress.back().count >= g_stopAt);
  return 1;
}

TEST_F(HttpTest, LocalFileAndProgress) {
  const std::string body = std::string(300000, 'q') + "end";
  CannedHttpPeer peer({Ok(body), Ok(body)});
  SetGlobalFunction("cb", ProgressCallback);
  g_progress.clear();
  g_stopAt = 0;
  const std::string out = dir / "out.bin";
  Options("o", {{"file", out}});
  ASSERT_EQ(CallText("DownloadFile", {peer.url("/f"), Global{"o"}, Global{"cb"}}), "'' 300003");
  EXPECT_TRUE(Slurp(out) == body);
  ASSERT_FALSE(g_progress.empty());
  EXPECT_EQ(g_progress.back().count, 300003);
  for (const Progress& p : g_progress) {
    EXPECT_EQ(p.action, 0);
    EXPECT_EQ(p.total, 300003);
  }
  // Stopped by the callback: success with the part that came.
  g_progress.clear();
  g_stopAt = 1;
  ASSERT_EQ(Call("DownloadFile", {peer.url("/f"), Global{"o"}, Global{"cb"}}), 0);
  EXPECT_EQ(g_progress.size(), 1u);
  EXPECT_EQ(Num(2), g_progress[0].count);
  EXPECT_EQ(Slurp(out).size(), static_cast<std::size_t>(g_progress[0].count));

  Options("bad", {{"file", (dir / "missing/dir/out").c_str()}});
  CannedHttpPeer again({Ok("x")});
  EXPECT_EQ(Call("DownloadFile", {again.url("/"), Global{"bad"}}), ERR_WRITEFILE);
}

TEST_F(HttpTest, UploadsAndMultipart) {
  QZ_REQUIRE_TOOLS("python3");
  testsupport::WriteFile(dir / "pic.bin", std::string("\x00\x01\x02 binary", 10));
  CannedHttpPeer peer({Ok("stored"), Ok("parts")});
  Options("plain", {{"data", "raw bytes"}});
  ASSERT_EQ(CallText("UploadFile", {peer.url("/up"), Global{"plain"}}), "'stored' 6");
  EXPECT_EQ(peer.requests[0].substr(0, 9), "POST /up ");
  EXPECT_EQ(peer.requests[0].substr(peer.requests[0].size() - 13), "\r\n\r\nraw bytes");

  // formdata: a file part and a data part.
  VmPushString(vm, "form");
  VmNewTable(vm);
  VmPushString(vm, "formdata");
  VmNewTable(vm);
  VmNewTable(vm);
  SetTableFieldString(vm, "name", "upload");
  SetTableFieldString(vm, "file", (dir / "pic.bin").c_str());
  SetTableFieldString(vm, "mimetype", "image/x-test");
  VmRawSetI(vm, -2, 0);
  VmNewTable(vm);
  SetTableFieldString(vm, "name", "note");
  SetTableFieldString(vm, "data", "hello there");
  VmRawSetI(vm, -2, 1);
  // More parts than the table keeps together: they still go in list order.
  for (int i = 2; i < 5; ++i) {
    VmNewTable(vm);
    SetTableFieldString(vm, "name", ("p" + std::to_string(i)).c_str());
    SetTableFieldString(vm, "data", "d");
    VmRawSetI(vm, -2, i);
  }
  VmSetTable(vm, -3);
  VmSetTable(vm, VM_GLOBALSINDEX);
  ASSERT_EQ(CallText("UploadFile", {peer.url("/form"), Global{"form"}}), "'parts' 5");

  // Python's MIME parser reads the body the way a server would.
  const std::string& request = peer.requests[1];
  const std::size_t split = request.find("\r\n\r\n");
  const std::string head = request.substr(0, split);
  const std::size_t type = head.find("Content-Type: ");
  const std::string contentType = head.substr(type + 14, head.find("\r\n", type) - type - 14);
  testsupport::WriteFile(dir / "mime",
                         "Content-Type: " + contentType + "\r\n\r\n" + request.substr(split + 4));
  const char* script =
      "import sys,email,email.policy\n"
      "m=email.message_from_binary_file(open(sys.argv[1],'rb'),policy=email.policy.HTTP)\n"
      "for p in m.iter_parts():\n"
      "  print(p.get_param('name',header='content-disposition'),p.get_filename(),p.get_content_type(),"
      "repr(p.get_payload(decode=True)))\n";
  const auto parsed = test::ToolOutput({"python3", "-c", script, dir / "mime"});
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed,
            "upload pic.bin image/x-test b'\\x00\\x01\\x02 binary'\n"
            "note None text/plain b'hello there'\n"
            "p2 None text/plain b'd'\np3 None text/plain b'd'\np4 None text/plain b'd'\n");

  // Form parts are checked before anything is sent.
  struct Bad {
    const char* key;
    const char* value;
    int code;
  } bad[] = {{"nofield", "x", ERR_MISSINGFIELD}, {"name", "", ERR_WRONGUSAGE}};
  for (const Bad& b : bad) {
    VmPushString(vm, "f");
    VmNewTable(vm);
    VmPushString(vm, "formdata");
    VmNewTable(vm);
    VmNewTable(vm);
    SetTableFieldString(vm, b.key, b.value);
    SetTableFieldString(vm, "data", "d");
    VmRawSetI(vm, -2, 0);
    VmSetTable(vm, -3);
    VmSetTable(vm, VM_GLOBALSINDEX);
    EXPECT_EQ(Call("UploadFile", {"http://127.0.0.1:1/", Global{"f"}}), b.code) << b.key;
    if (b.code == ERR_MISSINGFIELD) {
      EXPECT_STREQ(GetErrorDetail(), "Name");
    }
  }
  Options("both", {{"data", "x"}, {"file", (dir / "pic.bin").c_str()}});
  EXPECT_EQ(Call("UploadFile", {"http://127.0.0.1:1/", Global{"both"}}), ERR_WRONGUSAGE);
  EXPECT_EQ(Call("UploadFile", {"http://127.0.0.1:1/"}), ERR_MISSINGPARAMTR);  // the table is required
}

TEST(TransferParse, PassiveRepliesGiveOnlyAPort) {
  struct Case {
    const char* text;
    int port;  // 0: refused
  } cases[] = {
      {"227 Entering Passive Mode (127,0,0,1,4,1)", 1025},
      {"227 Entering Passive Mode (127,0,0,2,200,10)", 51210},  // the host part is ignored
      {"227 =10,0,0,1,0,21", 21},
      {"227 Entering Passive Mode (127,0,0,1,4)", 0},
      {"227 Entering Passive Mode (127,0,0,1,4,256)", 0},
      {"227 Entering Passive Mode (127,0,0,1,0,0)", 0},
      {"227 (1,2,3,4,5,99999999999999999999)", 0},
      {"227", 0},
  };
  for (const Case& c : cases) {
    int port = 0;
    const int err = ParsePasvReply(c.text, &port);
    EXPECT_EQ(err ? 0 : port, c.port) << c.text;
  }
  EXPECT_EQ(FtpAnnouncedSize("150 Opening BINARY mode data connection for /f (1234 bytes)."), 1234);
  EXPECT_EQ(FtpAnnouncedSize("150 Opening data connection for f (1234 bytes)"), 1234);
  EXPECT_EQ(FtpAnnouncedSize("150 Opening data connection"), -1);
}

}  // namespace
}  // namespace qz
