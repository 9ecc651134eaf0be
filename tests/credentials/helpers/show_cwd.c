/* Runs inside a bare root directory, so it is linked statically: prints its
   working directory, then the first line of each file named. */
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
    char cwd[4096];
    printf("cwd=%s\n", getcwd(cwd, sizeof cwd) ? cwd : "(unreachable)");
    for (int i = 1; i < argc; ++i) {
        char line[256];
        FILE* file = fopen(argv[i], "r");
        printf("%s=%s", argv[i], file && fgets(line, sizeof line, file) ? line : "(missing)\n");
        if (file) fclose(file);
    }
    return 0;
}
