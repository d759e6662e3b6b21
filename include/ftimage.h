/*
 * ftimage: finger image interchange records and a quality figure for the
 * finished images of ftreader (300 x 360 8-bit grey at 500 dpi).
 *
 * Records: ISO/IEC 19794-4 finger image records of the 2005 edition
 * ("FIR\0" "010\0") and the 2011 edition ("FIR\0" "020\0"), all fields
 * big-endian, with the image uncompressed, as PNG or as lossless JPEG 2000.
 * The reader checks every length and field and never reads past its input.
 *
 * Quality: a quality figure of this library, 0 to 100, made of measures that
 * ISO/IEC 29794-4 describes (foreground coverage, grey mean and contrast,
 * orientation certainty, local clarity, frequency-domain strength,
 * ridge-valley uniformity). It is computed in integer arithmetic only, so
 * the same image scores the same on every platform. It is not NFIQ 2.
 *
 * Functions return FTIMAGE_OK (0) or a negative FTIMAGE_E_* code; where an
 * FtImageError is given (it may be null) it also receives a message.
 * Buffers handed out by the library are released with ftimage_free. The
 * functions keep no state: any thread may call any of them at any time.
 *
 * This header is valid C and C++.
 */
#ifndef FTIMAGE_H
#define FTIMAGE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  define FTIMAGE_CALL __cdecl
#  define FTIMAGE_API
#else
#  define FTIMAGE_CALL
#  if defined(FTIMAGE_BUILDING)
#    define FTIMAGE_API __attribute__((visibility("default")))
#  else
#    define FTIMAGE_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Results ---- */
#define FTIMAGE_OK 0
#define FTIMAGE_E_ARGUMENT (-1)    /* null pointer or a value the call cannot take */
#define FTIMAGE_E_TRUNCATED (-2)   /* the record ends before a field or block it announces */
#define FTIMAGE_E_FORMAT (-3)      /* not a finger image record: magic or version */
#define FTIMAGE_E_LENGTH (-4)      /* a length field disagrees with the record */
#define FTIMAGE_E_FIELD (-5)       /* a field holds a value outside its range */
#define FTIMAGE_E_UNSUPPORTED (-6) /* a payload kind or bit depth this library does not decode */
#define FTIMAGE_E_PAYLOAD (-7)     /* the image data does not decode, or not to the header's size */
#define FTIMAGE_E_MEMORY (-8)      /* out of memory */

typedef struct FtImageError {
    int32_t code;       /* the FTIMAGE_E_* code, FTIMAGE_OK when none */
    uint64_t offset;    /* byte offset in the record of the faulty field */
    char message[160];  /* NUL-terminated, in English */
} FtImageError;

/* ---- Records ---- */
#define FTIMAGE_EDITION_2005 2005
#define FTIMAGE_EDITION_2011 2011

/* The library's own payload kinds; each edition stores its own code
 * (2005: 0 none, 4 JPEG 2000, 5 PNG; 2011: 0 none, 5 JPEG 2000 lossless,
 * 6 PNG). */
#define FTIMAGE_PAYLOAD_NONE 0
#define FTIMAGE_PAYLOAD_PNG 1
#define FTIMAGE_PAYLOAD_JPEG2000 2
#define FTIMAGE_PAYLOAD_OTHER 3    /* read only: WSQ, JPEG, bit-packed, lossy JPEG 2000 */

/* The quality block of the 2011 edition written by this library: the
 * algorithm vendor is left unreported (0), as this library has no
 * registered vendor identifier; the algorithm identifier is its own. */
#define FTIMAGE_QUALITY_VENDOR_ID 0x0000
#define FTIMAGE_QUALITY_ALGORITHM_ID 0x4654
#define FTIMAGE_QUALITY_NONE 255   /* quality not computed (a failed attempt) */

#define FTIMAGE_MAX_QUALITY_BLOCKS 8  /* the reader keeps the first 8 */

typedef struct FtImageQualityBlock {
    int32_t score;        /* 0 to 100, or 255 */
    int32_t vendorId;     /* 16 bits */
    int32_t algorithmId;  /* 16 bits */
} FtImageQualityBlock;

/*
 * One finger view (2005) or representation (2011). Writing takes the fields
 * of the chosen edition and ignores the others; reading fills those of the
 * record's edition and zeroes the others.
 */
typedef struct FtImageView {
    int32_t edition;          /* FTIMAGE_EDITION_2005 or FTIMAGE_EDITION_2011 */
    int32_t payload;          /* FTIMAGE_PAYLOAD_* */
    int32_t compressionCode;  /* the record's own code (read; written from payload) */
    int32_t fingerPosition;   /* 0 unknown, 1 right thumb .. 10 left little, 11-15 multiple */
    int32_t impressionType;   /* 0 live-scan plain, 1 live-scan rolled, ... */
    int32_t width, height;    /* horizontal and vertical line lengths, pixels */
    int32_t bitDepth;         /* 8 for grey images */
    int32_t scaleUnits;       /* 1 pixels per inch, 2 pixels per centimetre */
    int32_t scanResolutionX, scanResolutionY;   /* in scale units */
    int32_t imageResolutionX, imageResolutionY;
    /* 2005 */
    int32_t captureDeviceId;  /* 16 bits, 0 unreported */
    int32_t acquisitionLevel; /* 10, 20, 30, 31, 40 or 41 */
    int32_t viewCount, viewNumber;
    int32_t quality;          /* the view's quality byte: 0 to 100, or 255 */
    /* 2011 */
    int32_t year, month, day, hour, minute, second, millisecond; /* UTC; year 0xFFFF: unreported */
    int32_t deviceTechnology; /* 0 unspecified .. 19 */
    int32_t deviceVendorId, deviceTypeId;  /* 16 bits each */
    int32_t qualityCount;     /* quality blocks in the record */
    FtImageQualityBlock qualityBlocks[FTIMAGE_MAX_QUALITY_BLOCKS];
    int32_t representationNumber;
    uint64_t extendedDataLength;  /* bytes after the image data (read only; not interpreted) */
    /* The image data inside the record (read only). */
    uint64_t dataOffset;
    uint64_t dataLength;
} FtImageView;

typedef struct FtImageRecordInfo {
    int32_t edition;
    uint64_t recordLength;
    int32_t viewCount;         /* finger views (2005) or representations (2011) */
    int32_t certificationFlag; /* 2011 */
    int32_t distinctPositions; /* 2011 */
} FtImageRecordInfo;

/* A view with this library's defaults for a finished ftreader image of
 * width x height at 500 dpi: finger position unknown, live-scan plain,
 * the quality not computed, capture time unreported. */
FTIMAGE_API void FTIMAGE_CALL ftimage_view_defaults(FtImageView* view, int32_t edition, int32_t payload,
                                                    int32_t width, int32_t height);

/* Writes a record of one view holding the width x height 8-bit grey
 * pixels (rows top first). *record receives a buffer of *size bytes. */
FTIMAGE_API int32_t FTIMAGE_CALL ftimage_write_record(const FtImageView* view, const uint8_t* pixels,
                                                      uint8_t** record, size_t* size, FtImageError* error);

/* Checks the whole record (every view) and fills info and the first
 * `capacity` views (views may be null when capacity is 0). A refused record
 * leaves info zeroed; the views are then not to be used. */
FTIMAGE_API int32_t FTIMAGE_CALL ftimage_read_record(const uint8_t* record, size_t size, FtImageRecordInfo* info,
                                                     FtImageView* views, int32_t capacity, FtImageError* error);

/* Decodes one view read from `record` to width x height 8-bit grey
 * pixels; *pixels receives a buffer of view->width * view->height bytes. */
FTIMAGE_API int32_t FTIMAGE_CALL ftimage_decode_view(const uint8_t* record, size_t size, const FtImageView* view,
                                                     uint8_t** pixels, FtImageError* error);

/* Payloads on their own: encodes 8-bit grey pixels as PNG (with the
 * resolution in dots per inch, 0 for none) or lossless JPEG 2000 (a JP2
 * file), and decodes an 8-bit grey PNG, JP2 file or J2K code stream of at
 * most 4096 x 4096 pixels. */
FTIMAGE_API int32_t FTIMAGE_CALL ftimage_encode_image(int32_t payload, const uint8_t* pixels, int32_t width,
                                                      int32_t height, int32_t resolution, uint8_t** data,
                                                      size_t* size, FtImageError* error);
FTIMAGE_API int32_t FTIMAGE_CALL ftimage_decode_image(int32_t payload, const uint8_t* data, size_t size,
                                                      uint8_t** pixels, int32_t* width, int32_t* height,
                                                      FtImageError* error);

FTIMAGE_API void FTIMAGE_CALL ftimage_free(void* buffer);

/* ---- Quality ---- */

/* What limits the figure most, for a message to the user. */
#define FTIMAGE_LIMIT_NONE 0       /* the figure is 100, or nothing stands out */
#define FTIMAGE_LIMIT_CONTACT 1    /* too little of the image shows a finger */
#define FTIMAGE_LIMIT_CONTRAST 2   /* ridges and valleys too alike in grey, or too dark or light */
#define FTIMAGE_LIMIT_RIDGES 3     /* ridges unclear: blurred, noisy or broken */

/*
 * The figure and its measures. Measures in per mille are 0 (worst) to 1000
 * (best); each is the mean over the foreground blocks (20 x 20 pixels, a
 * block whose grey standard deviation reaches 10 levels).
 *
 *   coverage   = foreground blocks / all blocks
 *   Qcov       = (coverage - 100) / 500, clamped to 0..1 (10 % gives 0, 60 % and more 1)
 *   Qcon       = contrast (grey standard deviation of the foreground) c: 0 up to 6, rising
 *                linearly to 1/2 at 20, then linearly to 1 at 80 and above
 *   Qmean      = 1 for a foreground mean in 40..215, falling linearly to 0 at 0 and 255
 *   M          = (3 OCL + 3 LCS + 3 FDS + RVU) / 10 (the ridge measures, per mille)
 *   R          = (M - 200) / 500, clamped (noise alone gives about 300, a clean print 700)
 *   figure     = round(100 * Qcov * Qcon * Qmean * R), 0 without foreground
 *
 * OCL (orientation certainty): (l1 - l2) / (l1 + l2) of the block's gradient
 * covariance. LCS (local clarity): the share of the block's pixels on the
 * ridge or valley side that the block's ridge profile across the ridges
 * puts them on. FDS (frequency-domain strength): the profile's energy at its
 * strongest ridge frequency (periods of 5 to 16 pixels) against all its
 * energy. RVU (ridge-valley uniformity): 1 - the relative spread of the
 * blocks' ridge-to-valley width ratios, over the blocks of an LCS of 300 or
 * more (the others count as not uniform).
 */
typedef struct FtImageQuality {
    int32_t figure;             /* 0 to 100 */
    int32_t limit;              /* FTIMAGE_LIMIT_* */
    int32_t coverage;           /* per mille of the blocks */
    int32_t mean;               /* grey level of the foreground, 0..255 */
    int32_t contrast;           /* grey standard deviation of the foreground */
    int32_t orientationCertainty; /* per mille */
    int32_t localClarity;       /* per mille */
    int32_t frequencyStrength;  /* per mille */
    int32_t ridgeValleyUniformity; /* per mille */
    int32_t ridgePeriod;        /* tenths of a pixel, 0 when unknown */
} FtImageQuality;

/* Scores a width x height 8-bit grey image at `resolution` dots per inch
 * (490 to 510; the measures are made for 500 dpi). width and height: 40 to
 * 4096. */
FTIMAGE_API int32_t FTIMAGE_CALL ftimage_quality(const uint8_t* pixels, int32_t width, int32_t height,
                                                 int32_t resolution, FtImageQuality* quality);

/* A short text for a code: "truncated record", ... */
FTIMAGE_API const char* FTIMAGE_CALL ftimage_result_text(int32_t code);

#ifdef __cplusplus
}
#endif

#endif /* FTIMAGE_H */
