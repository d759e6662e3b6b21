/*
 * ftreader: driver library for USB optical fingerprint readers.
 *
 * A host opens a reader by index, starts capture with a frame callback and
 * receives finished 300 x 360 8-bit grey images at 500 dpi, one per placement
 * of a finger (or every window / corrected image on request).
 *
 * All functions return 32-bit signed result codes:
 *   -2  the handle is null
 *   -1  a failure (device access failed, password refused, graph did not stop,
 *       password change locked, information block did not verify)
 *    0  nothing was done (unknown code, refused check, wrong old password),
 *       and a successful close
 *   >0  success (1, or a number of bytes)
 *
 * This header is valid C and C++.
 */
#ifndef FTREADER_H
#define FTREADER_H

#include <stdint.h>

/* The library's version; CMake's project version is read from these lines. */
#define FTREADER_VERSION_MAJOR 0
#define FTREADER_VERSION_MINOR 1
#define FTREADER_VERSION_PATCH 0
#define FTREADER_VERSION_STRING "0.1.0"

#if defined(_WIN32)
#  define FT_CALL __cdecl
#  if defined(FTREADER_BUILDING)
#    define FT_API
#  else
#    define FT_API __declspec(dllimport)
#  endif
#else
#  define FT_CALL
#  if defined(FTREADER_BUILDING)
#    define FT_API __attribute__((visibility("default")))
#  else
#    define FT_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque reader handle returned by FT_OpenReader. */
typedef struct FtReader* FT_HANDLE;

/*
 * Opaque value handed back to every FrameCallback call. Pointer-sized, so a
 * host may pass a pointer; on 32-bit builds it is 32 bits wide.
 */
typedef void* FT_USER_CONTEXT;

/*
 * Receives one image: width x height 8-bit grey bytes, rows top first, each
 * row exactly width bytes. The image stays the library's and is overwritten by
 * the next frame: copy it before returning. The return value is ignored.
 * Called on the capture streaming thread.
 */
typedef int32_t (FT_CALL* FrameCallback)(FT_USER_CONTEXT userContext, int32_t width, int32_t height,
                                         int32_t resolution, const uint8_t* image);

/* Reader lifetime. index: 0 to 6 among the attached readers. Null on failure. */
FT_API FT_HANDLE FT_CALL FT_OpenReader(int32_t index);
FT_API int32_t FT_CALL FT_CloseReader(FT_HANDLE handle);

/* Capture. */
FT_API int32_t FT_CALL FT_BeginCapture(FT_HANDLE handle, FT_USER_CONTEXT userContext,
                                       FrameCallback frameCallback);
FT_API int32_t FT_CALL FT_StopCapture(FT_HANDLE handle);

/* Access password: the password to present (at most 9 characters), and a change
 * of the reader's six-character password (newPassword: exactly six bytes). */
FT_API int32_t FT_CALL FT_SetCommPassword(FT_HANDLE handle, const char* password);
FT_API int32_t FT_CALL FT_ModifyPassword(FT_HANDLE handle, const char* oldPassword,
                                         const char* newPassword);

/* Reads and verifies the 30-byte information block; copies length bytes from
 * byte offset of the block. Returns the number of bytes copied. */
FT_API int32_t FT_CALL FT_ReadMemory(FT_HANDLE handle, int32_t offset, int32_t length, void* buffer);

/* Control codes (FT_CTRL_*) and information codes (FT_INFO_*). */
FT_API int32_t FT_CALL FT_CtrlReader(FT_HANDLE handle, int32_t code, void* argument);
FT_API int32_t FT_CALL FT_GetReaderInfo(FT_HANDLE handle, int32_t code, void* out);

/* ---- FT_CtrlReader codes. Records are unsigned 16-bit words, low byte first. ---- */
/* x, y, width, height: the sensor window inside the 640 x 480 frame. Result 0. */
#define FT_CTRL_SET_WINDOW 990
/* Stops capture and selects the delivery mode; the argument is the integer
 * FT_MODE_RAW, FT_MODE_CORRECTED or any other value (finished images). */
#define FT_CTRL_SET_MODE 991
#define FT_MODE_RAW 36
#define FT_MODE_CORRECTED 37
#define FT_MODE_FINISHED 0
/* offset, length (30), then the 30-byte information block. Result 30, -1 or 0. */
#define FT_CTRL_WRITE_INFO_BLOCK 992
/* Ten bytes written to device addresses 0 to 9. Result 10 or -1. */
#define FT_CTRL_WRITE_HEADER 994
/* One byte written to device address 140, the sensor mode. Result 1 or -1. */
#define FT_CTRL_WRITE_SENSOR_MODE 996
/* address (>= 200), offset, length, then length bytes: writes the general area. */
#define FT_CTRL_WRITE_MEMORY 999
/* Forty bytes written to device addresses 99 to 138, the text. Result 40 or -1. */
#define FT_CTRL_WRITE_TEXT 1001
/* Two bytes written to device addresses 152 and 153, the firmware version. */
#define FT_CTRL_WRITE_VERSION 1002
/* Two bytes written to device addresses 154 and 155. */
#define FT_CTRL_WRITE_RESERVED 1003
/* address (>= 200), an ignored word, length, then room for length bytes:
 * reads the general area. Result 30 when every byte was read. */
#define FT_CTRL_READ_MEMORY 9991

/* ---- FT_GetReaderInfo codes. Always returns 1 for a non-null handle. ---- */
#define FT_INFO_IMAGE_WIDTH 201  /* "300"; 12 bytes */
#define FT_INFO_IMAGE_HEIGHT 202 /* "360"; 12 bytes */
#define FT_INFO_IMAGE_KIND 203   /* "2"; 12 bytes */
#define FT_INFO_RESOLUTION 204   /* "500"; 12 bytes */
#define FT_INFO_INFO_BLOCK 205   /* the verified 30-byte block; 30 bytes */
#define FT_INFO_DEVICE_NAME 206  /* friendly name; 80 bytes */
#define FT_INFO_DEVICE_TEXT 207  /* text of the reader's memory; 41 bytes */
#define FT_INFO_READER_COUNT 208 /* attached readers, decimal; 12 bytes */
#define FT_INFO_BLOCK_STATUS 209 /* "30" or "-1"; 12 bytes */
#define FT_INFO_HEADER_BYTES 1921 /* device bytes 3 to 6; 4 bytes */

/* Fixed image format of finished images. */
#define FT_IMAGE_WIDTH 300
#define FT_IMAGE_HEIGHT 360
#define FT_IMAGE_RESOLUTION 500

#ifdef __cplusplus
}
#endif

#endif /* FTREADER_H */
