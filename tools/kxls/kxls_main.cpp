// kxls: the language server for KRIX's script and text files, over stdio, one process
// per editor. See server.h; the framing is in message_stream.h.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "message_stream.h"
#include "server.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
  if (argc > 1) {
    bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
    std::fprintf(help ? stdout : stderr,
                 "usage: kxls\n"
                 "The language server for .krs and .kxs scripts, .kxh game descriptions and\n"
                 ".fxt texts: an editor starts it and speaks the language server protocol with\n"
                 "it on standard input and output.\n");
    return help ? 0 : 2;
  }
#ifdef _WIN32
  // The byte counts of the framing must not meet CR LF translation.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#else
  // A client that has gone shows as a failed write, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  std::ios::sync_with_stdio(false);
  bool gone = false;
  // The kit's descriptions lie beside the tools, where kxc looks for them last.
  std::string self = argv[0];
  size_t slash = self.find_last_of("/\\");
  std::string kit = slash == std::string::npos ? "." : self.substr(0, slash);
  kxls::Server server(
      [&](std::string_view body) {
        std::string framed = kxls::Frame(body);
        if (std::fwrite(framed.data(), 1, framed.size(), stdout) != framed.size() || std::fflush(stdout) != 0)
          gone = true;
      },
      kit);
  kxls::MessageReader reader(std::cin);
  std::string body, why;
  while (!server.Done() && !gone) {
    switch (reader.Next(&body, &why)) {
      case kxls::ReadStatus::kMessage: server.Handle(body); break;
      case kxls::ReadStatus::kEnd: server.InputEnded(); break;
      case kxls::ReadStatus::kBadHeader:
      case kxls::ReadStatus::kTooLarge: std::fprintf(stderr, "kxls: skipped %s\n", why.c_str()); break;
    }
  }
  return server.ExitStatus();
}
