// Preloaded into a program under test: a name service that never answers for
// the host "resolver-hangs.test" (as when the DNS server has gone quiet) and
// answers every other name as usual. With KESTRIN_TEST_RESOLVER_MARK set, it
// creates that file when it begins to hang, so that the test knows.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
  if (node && std::strcmp(node, "resolver-hangs.test") == 0) {
    if (const char* mark = getenv("KESTRIN_TEST_RESOLVER_MARK")) ::close(::open(mark, O_CREAT | O_WRONLY, 0600));
    for (;;) ::pause();
  }
  using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return real(node, service, hints, res);
}
