/* Runs inside a bare root directory, so it is linked statically: prints its
   working directory, then each file named, after its name and "=". */
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
    char cwd[4096];
    printf("cwd=%s\n", getcwd(cwd, sizeof cwd) ? cwd : "(unreachable)");
    for (int i = 1; i < argc; ++i) {
        char line[4096];
        FILE* file = fopen(argv[i], "r");
        printf("%s=", argv[i]);
        if (!file) {
            printf("(missing)\n");
            continue;
        }
        while (fgets(line, sizeof line, file)) fputs(line, stdout);
        fclose(file);
    }
    return 0;
}
