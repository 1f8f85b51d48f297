/* The framing spoken over the one socket between the editor and its web-view
   helper process. Shared by the C helper and the C++ side.

   Every frame is a fixed header followed by two byte strings a and b of the
   stated lengths, so page files travel without any encoding and the helper
   never has to parse JSON. Both ends run on the same machine, so the header
   is in the host's byte order. */
#ifndef QV_HELPER_PROTOCOL_H
#define QV_HELPER_PROTOCOL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum QvFrameType
{
    /* helper -> editor */
    qvHello = 1,     /* id: X window id of the GtkPlug to embed */
    qvRequest = 2,   /* id: request number; a: path (with query) below the root */
    qvEvent = 3,     /* a: JSON text {"eventId":..,"payload":..} from the page */
    qvPong = 4,      /* id: the ping's number */
    qvLoaded = 5,    /* a page finished loading */
    qvVisibility = 6, /* arg: 1 when the face can be seen, 0 when it cannot */

    /* editor -> helper */
    qvNavigate = 16, /* a: address */
    qvEvaluate = 17, /* a: script to run in the page */
    qvResponse = 18, /* id: request number; arg: HTTP status; a: MIME type; b: body */
    qvPing = 19,     /* id: number to echo */
    qvQuit = 20
};

typedef struct QvFrameHeader
{
    uint32_t type;
    uint32_t id;
    int32_t arg;
    uint32_t lengthA;
    uint32_t lengthB;
} QvFrameHeader;

/* The socket end the helper finds its editor on. */
#define QV_HELPER_FD 3

/* Limits each side enforces on what it receives. */
#define QV_MAX_PAGE_MESSAGE (1u << 20)   /* one page event, helper -> editor */
#define QV_MAX_FRAME_TO_HELPER (64u << 20) /* one frame, editor -> helper */

#ifdef __cplusplus
}
#endif

#endif
