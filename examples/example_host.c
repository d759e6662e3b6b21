/*
 * A minimal host: opens the first reader, prints its information block and
 * closes it. Try it without hardware: FTREADER_SIMULATOR=default ./ftreader_example_host
 */
#include <stdio.h>

#include "ftreader.h"

/* Words are stored low byte first: bytes 0x34, 0x12 give 0x1234. */
static unsigned word(const unsigned char* block, int n) { return (unsigned)(block[2 * n] | (block[2 * n + 1] << 8)); }

int main(void) {
    unsigned char block[30];
    char name[80] = "";
    int32_t result;
    FT_HANDLE reader = FT_OpenReader(0);
    if (reader == NULL) {
        fprintf(stderr, "no reader could be opened\n");
        return 1;
    }
    FT_GetReaderInfo(reader, FT_INFO_DEVICE_NAME, name);
    printf("reader: %s\n", name);

    result = FT_ReadMemory(reader, 0, 30, block);
    /* All 30 bytes were asked for, so any other result leaves `block` unfit to print. */
    if (result != 30) {
        fprintf(stderr, "the information block did not verify (%d)\n", (int)result);
        /* The handle is open here, so this early exit closes it too. */
        FT_CloseReader(reader);
        return 1;
    }
    printf("window: x %u, y %u, %u x %u\n", word(block, 0), word(block, 1), word(block, 2), word(block, 3));
    /* Corners are signed: the cast to short turns 0xFFFF into -1 rather than 65535. */
    printf("corners: (%d, %d) (%d, %d) (%d, %d) (%d, %d)\n", (short)word(block, 4), (short)word(block, 5),
           (short)word(block, 6), (short)word(block, 7), (short)word(block, 8), (short)word(block, 9),
           (short)word(block, 10), (short)word(block, 11));
    /* Word 12 packs three values: 0x5100 gives width 256 from the low 12 bits, then 1 for bit 12
       and 1 for bit 14. */
    printf("target width %u, model flag %u, half turn %u, output height %u, checksum %u\n",
           word(block, 12) & 0x0FFFu, (word(block, 12) >> 12) & 1u, (word(block, 12) >> 14) & 1u, word(block, 13),
           word(block, 14));

    if (FT_CloseReader(reader) != 0) {
        fprintf(stderr, "the reader could not be closed\n");
        return 1;
    }
    return 0;
}
