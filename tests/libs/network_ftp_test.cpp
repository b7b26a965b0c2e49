// FTP downloads and uploads against pyftpdlib on loopback (run by the
// system's Python), and a scripted control peer whose passive reply names
// another host.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "libs/net_peer.h"
#include "libs/network_fixture.h"
#include "support/ref_tools.h"
#include "support/temp_files.h"
#include "support/tool_output.h"

namespace qz {
namespace {

using test::Global;

constexpr const char* kPython = "/usr/bin/python3";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

class FtpTest : public test::NetworkTest {
 protected:
  void SetUp() override {
    test::NetworkTest::SetUp();
    if (!test::ToolOutput({kPython, "-c", "import pyftpdlib"})) {
      if (test::ToolsRequired()) FAIL() << "missing under CI: pyftpdlib for " << kPython;
      GTEST_SKIP() << "pyftpdlib is not installed";
    }
    testsupport::WriteFile(root + "/f", "hi\n");
    server = std::make_unique<test::ProcessPeer>(
        std::vector<std::string>{kPython, QZ_SOURCE_DIR "/tests/libs/ftp_peer.py", root, log});
    ASSERT_GT(server->port(), 0);
  }
  std::string Url(const std::string& credentials, const std::string& path) const {
    return "ftp://" + credentials + "127.0.0.1:" + std::to_string(server->port()) + path;
  }
  // The commands the server received since the last call.
  std::vector<std::string> Commands() {
    std::vector<std::string> all = Lines(Slurp(log));
    std::vector<std::string> fresh(all.begin() + static_cast<long>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }

  testsupport::TempDir dir{"qzftp"};
  std::string root = [this] {
    mkdir((dir / "root").c_str(), 0755);
    return dir / "root";
  }();
  std::string log = dir / "commands.log";
  std::unique_ptr<test::ProcessPeer> server;

 private:
  std::size_t seen_ = 0;
};

TEST_F(FtpTest, AnonymousDownloadAndTransferTypes) {
  ASSERT_EQ(CallText("DownloadFile", {Url("", "/f")}), "'hi\n' 3");
  EXPECT_EQ(Commands(), (std::vector<std::string>{"user anonymous", "pass ftpvisitor@nowhere.test", "pasv",
                                                  "type i", "size /f", "retr /f", "quit"}));
  ASSERT_EQ(Call("DownloadFile", {Url("", "/f;type=a")}), 0);
  EXPECT_EQ(Commands()[3], "type a");
  Options("ascii", {{"transfermode", 97.0}});
  ASSERT_EQ(Call("DownloadFile", {Url("", "/f"), Global{"ascii"}}), 0);
  EXPECT_EQ(Commands()[3], "type a");
  EXPECT_EQ(Call("DownloadFile", {Url("", "/f;type=x")}), ERR_BADURL);
  Options("proxy", {{"proxy", "http://127.0.0.1:3128"}});
  EXPECT_EQ(Call("DownloadFile", {Url("", "/f"), Global{"proxy"}}), ERR_WRONGUSAGE);
}

TEST_F(FtpTest, LogInAndPermissionErrors) {
  EXPECT_EQ(Call("DownloadFile", {Url("reader:wrong@", "/f")}), ERR_FTPAUTH);
  EXPECT_EQ(Call("DownloadFile", {Url("", "/nofile")}), ERR_FILENOTFOUND);
  EXPECT_EQ(ErrorText(ERR_FILENOTFOUND), "File /nofile not found on this server!");
  Options("up", {{"data", "x"}});
  EXPECT_EQ(Call("UploadFile", {Url("reader:r@", "/new"), Global{"up"}}), ERR_UPLOADFORBIDDEN);
  EXPECT_EQ(Call("UploadFile", {Url("", "/new"), Global{"up"}}), ERR_UPLOADFORBIDDEN);
  EXPECT_EQ(ErrorText(ERR_UPLOADFORBIDDEN), "No permission to upload file to /new!");
  // The password never shows in what the script is told.
  EXPECT_EQ(std::string(GetErrorDetail()).find("wrong"), std::string::npos);
}

TEST_F(FtpTest, EscapedCredentialsAndPathsAreDecoded) {
  Options("up", {{"data", "blank name"}});
  // The password is w$ p+,% and the file name has a blank.
  ASSERT_EQ(CallText("UploadFile", {Url("writer:w$ p+,%@", "/a b.txt"), Global{"up"}}), "");
  EXPECT_EQ(Slurp(root + "/a b.txt"), "blank name");
  const std::vector<std::string> commands = Commands();
  EXPECT_EQ(commands[1], "pass w$ p+,%");
  EXPECT_EQ(commands[4], "stor /a b.txt");
  // Already escaped: the same file.
  Options("encoded", {{"encoded", 1.0}});
  ASSERT_EQ(CallText("DownloadFile", {Url("reader:r@", "/a%20b.txt"), Global{"encoded"}}), "'blank name' 10");
  EXPECT_EQ(Commands()[5], "retr /a b.txt");
}

// Progress of the transfers: the last count and the totals seen.
std::vector<std::pair<double, double>> g_counts;
int CountCallback(VmState* vm) {
  auto field = [vm](const char* key) { return test::FieldNumber(vm, key); };
  g_counts.emplace_back(field("count"), field("total"));
  return 0;
}

TEST_F(FtpTest, LargeFilesUpAndDownBitExact) {
  std::string big(100u << 20, '\0');
  std::mt19937 rng(9);
  for (std::size_t i = 0; i < big.size(); i += 4) {
    const std::uint32_t r = rng();
    std::memcpy(&big[i], &r, 4);
  }
  testsupport::WriteFile(dir / "big.bin", big);
  SetGlobalFunction("cb", CountCallback);
  Options("up", {{"file", (dir / "big.bin").c_str()}});
  ASSERT_EQ(Call("UploadFile", {Url("writer:w$ p+,%@", "/big.bin"), Global{"up"}, Global{"cb"}}), 0);
  EXPECT_TRUE(Slurp(root + "/big.bin") == big);
  ASSERT_FALSE(g_counts.empty());
  EXPECT_EQ(g_counts.back().first, static_cast<double>(big.size()));

  g_counts.clear();
  Options("down", {{"file", (dir / "back.bin").c_str()}});
  ASSERT_EQ(Call("DownloadFile", {Url("", "/big.bin"), Global{"down"}, Global{"cb"}}), 0);
  EXPECT_EQ(Num(2), static_cast<double>(big.size()));
  EXPECT_TRUE(Slurp(dir / "back.bin") == big);
  ASSERT_FALSE(g_counts.empty());
  for (const auto& [count, total] : g_counts)
    EXPECT_EQ(total, static_cast<double>(big.size()));  // SIZE reply
}

class FtpPassiveTest : public test::NetworkTest {};

TEST_F(FtpPassiveTest, DataConnectionGoesToTheControlPeerOnly) {
  // A listener on 127.0.0.2 with the same port as the real data listener:
  // a client that believed the reply would connect there.
  int dataPort = 0;
  const int data = test::ListenLoopback(&dataPort);
  ASSERT_GE(data, 0);
  int decoy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(dataPort));
  inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
  const bool haveDecoy = bind(decoy, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(decoy, 4) == 0;

  std::vector<std::string> received;
  test::TcpPeer control([&](int fd) {
    auto reply = [fd](const std::string& line) { test::WriteAll(fd, line + "\r\n"); };
    auto command = [&] {
      std::string line;
      char c;
      while (recv(fd, &c, 1, 0) == 1 && c != '\n') {
        if (c != '\r') line.push_back(c);
      }
      received.push_back(line);
      return line;
    };
    reply("220 fake");
    command();
    reply("331 password");
    command();
    reply("230 in");
    command();
    reply("227 Entering Passive Mode (127,0,0,2," + std::to_string(dataPort / 256) + "," +
          std::to_string(dataPort % 256) + ")");
    command();
    reply("200 type");
    command();
    reply("213 4");
    command();
    reply("150 here it comes");
    const int d = accept(data, nullptr, nullptr);
    test::WriteAll(d, "data");
    close(d);
    reply("226 done");
    command();
  });

  TransferResult result;
  const std::string url = "ftp://127.0.0.1:" + std::to_string(control.port()) + "/f";
  EXPECT_EQ(DownloadFile(vm, url, TransferOptions{}, {}, &result), 0);
  EXPECT_EQ(result.data, "data");
  EXPECT_EQ(received.front(), "user anonymous");
  if (haveDecoy) {
    EXPECT_LT(accept(decoy, nullptr, nullptr), 0);  // nobody knocked there
  }
  close(decoy);
  close(data);
}

}  // namespace
}  // namespace qz
