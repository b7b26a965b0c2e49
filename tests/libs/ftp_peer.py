# An FTP server for the network tests (pyftpdlib), on 127.0.0.1 and a port
# the system picks, printed as the first line of output. Users: anonymous
# (read-only, the root), "writer" / "w$ p+,%" (read and write) and
# "reader" / "r" (read-only). Every command line received is appended to
# the log file. Runs until it is terminated.
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

root, log = sys.argv[1], sys.argv[2]


class LoggingHandler(FTPHandler):
    def pre_process_command(self, line, cmd, arg):
        with open(log, "a") as f:
            f.write(line + "\n")
        super().pre_process_command(line, cmd, arg)


authorizer = DummyAuthorizer()
authorizer.add_anonymous(root)
authorizer.add_user("writer", "w$ p+,%", root, perm="elradfmw")
authorizer.add_user("reader", "r", root, perm="elr")
LoggingHandler.authorizer = authorizer
LoggingHandler.banner = "ready"
server = FTPServer(("127.0.0.1", 0), LoggingHandler)
print(server.address[1], flush=True)
server.serve_forever()
