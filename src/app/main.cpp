#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) break;
  }
  std::puts("pavo-host: wire protocol, pairing codes and the encrypted link are built;");
  std::puts("hosting, capture and input arrive with the next components.");
  return 0;
}
