/* A host built against an installed ftreader: through pkg-config and through
 * find_package(ftreader). It opens the simulated reader and prints its name. */
#include <stdio.h>
#include <string.h>

#include <ftreader.h>

int main(void) {
    char name[81];
    FT_HANDLE reader = FT_OpenReader(0);
    if (reader == NULL) {
        fprintf(stderr, "consumer: no reader (set FTREADER_SIMULATOR=default)\n");
        return 1;
    }
    memset(name, 0, sizeof name);
    FT_GetReaderInfo(reader, FT_INFO_DEVICE_NAME, name);
    printf("ftreader %s (%d.%d.%d): %s\n", FTREADER_VERSION_STRING, FTREADER_VERSION_MAJOR, FTREADER_VERSION_MINOR,
           FTREADER_VERSION_PATCH, name);
    return FT_CloseReader(reader) == 0 ? 0 : 1;
}
