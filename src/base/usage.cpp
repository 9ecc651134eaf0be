// Usage and licence texts.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base.h"

const char usage_text[] =
    "usage: %s [args ...]\n"
    "  --addamb=xxx   add xxx,... capabilities to ambient set\n"
    "  --cap-uid=<n>  use velquor cap_setuid() to change uid\n"
    "  --caps=xxx     set caps as per cap_from_text()\n"
    "  --chroot=path  chroot(2) to this path\n"
    "  --current      show current caps and IAB vectors\n"
    "  --decode=xxx   decode a hex string to a list of caps\n"
    "  --delamb=xxx   remove xxx,... capabilities from ambient\n"
    "  --drop=xxx     drop xxx,... caps from bounding set\n"
    "  --explain=xxx  explain what capability xxx permits\n"
    "  --forkfor=<n>  fork and make child sleep for <n> sec\n"
    "  --gid=<n>      set gid to <n> (hint: id <username>)\n"
    "  --groups=g,... set the supplemental groups\n"
    "  --has-a=xxx    exit 1 if capability xxx not ambient\n"
    "  --has-b=xxx    exit 1 if capability xxx not dropped\n"
    "  --has-ambient  exit 1 unless ambient vector supported\n"
    "  --has-i=xxx    exit 1 if capability xxx not inheritable\n"
    "  --has-p=xxx    exit 1 if capability xxx not permitted\n"
    "  --has-no-new-privs  exit 1 if privs not limited\n"
    "  --help, -h     this message (or try 'man kelrun')\n"
    "  --iab=...      use cap_iab_from_text() to set iab\n"
    "  --inh=xxx      set xxx,.. inheritable set\n"
    "  --inmode=<xxx> exit 1 if current mode is not <xxx>\n"
    "  --is-uid=<n>   exit 1 if uid != <n>\n"
    "  --is-gid=<n>   exit 1 if gid != <n>\n"
    "  --keep=<n>     set keep-capability bit to <n>\n"
    "  --killit=<n>   send signal(n) to child\n"
    "  --license      display license info\n"
    "  --mode         display current velquor mode\n"
    "  --mode=<xxx>   set velquor mode to <xxx>\n"
    "  --modes        list velquor named modes\n"
    "  --no-new-privs set sticky process privilege limiter\n"
    "  --noamb        reset (drop) all ambient capabilities\n"
    "  --noenv        no fixup of env vars (for --user)\n"
    "  --print        display capability relevant state\n"
    "  --quiet        if first argument skip max cap check\n"
    "  --secbits=<n>  write a new value for securebits\n"
    "  --shell=/xx/yy use /xx/yy instead of /bin/bash for --\n"
    "  --strict       toggle --caps, --drop and --inh fixups\n"
    "  --suggest=text search cap descriptions for text\n"
    "  --supports=xxx exit 1 if capability xxx unsupported\n"
    "  --trace        show what each later command changes\n"
    "  --uid=<n>      set uid to <n> (hint: id <username>)\n"
    "  --user=<name>  set uid,gid and groups to that of user\n"
    "  ==             re-exec(kelrun) with args as for --\n"
    "  =+             cap_launch kelrun with args as for -+\n"
    "  --             remaining arguments are for /bin/bash\n"
    "  -+             cap_launch /bin/bash with remaining args\n"
    "                 (without -- [%s] will simply exit(0))\n";

namespace {

bool asks_for_help(const char* text) {
    return strcmp(text, "--help") == 0 || strcmp(text, "-h") == 0;
}

// The escaped form of one byte: control characters as \xNN, so that no
// argument can split a message line or send the terminal a sequence.
size_t escaped_width(unsigned char byte) { return byte < 0x20 || byte == 0x7f ? 4 : 1; }

}  // namespace

void show_in_one_line(const char* text, char* shown, size_t size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t whole = 0;
    for (const unsigned char* at = bytes; *at; ++at) whole += escaped_width(*at);
    const size_t room = whole < size ? whole : size - sizeof "...";
    size_t used = 0;
    for (const unsigned char* at = bytes; *at && used + escaped_width(*at) <= room; ++at) {
        if (escaped_width(*at) == 1) {
            shown[used++] = static_cast<char>(*at);
            continue;
        }
        static const char hex[] = "0123456789abcdef";
        shown[used++] = '\\';
        shown[used++] = 'x';
        shown[used++] = hex[*at >> 4];
        shown[used++] = hex[*at & 0xf];
    }
    if (whole >= size) {
        memcpy(shown + used, "...", 3);
        used += 3;
    }
    shown[used] = '\0';
}

void reject_unknown_command(const Arg& arg) {
    // "--help" and "-h" match no command either, but they ask for the
    // usage text and are no mistake.  The program's own name, not
    // argument 0, begins the line.
    if (!asks_for_help(arg.text)) {
        char shown[1024];
        show_in_one_line(arg.text, shown, sizeof shown);
        fprintf(stderr, "kelrun: unknown command [%s]\n", shown);
    }
    print_usage(arg);
}

void print_usage(const Arg& arg) {
    printf(usage_text, arg.argv[0], arg.argv[0]);
    finish(asks_for_help(arg.argv[1]) ? 0 : 1);
}

void print_license(const Arg& arg) {
    printf("%s see License file for details.\n", arg.argv[0]);
    printf("Copyright (c) 2026 the kelrun authors; BSD-3-Clause licence, installed as %s.\n",
           KELRUN_LICENSE_FILE);
    finish(0);
}
