#pragma once

// An addition of the stand-in platform, not part of the contract the library is built against:
// the body of an answer handed to the host as it arrives instead of held for the caller, for hosts
// that pass answers of any size on (the command-line tool's get, post and ecosystem).

#include <cstddef>

#include "KOVPlatformExport.h"

// Takes the next `count` bytes of the body, decoded where the answer was compressed. Returning
// false stops the answer: the request then fails with KOVHttpAnswerTooLarge, as past a bound.
using KOVHttpBodySink = bool (*)(const char* bytes, std::size_t count, void* context);

// Sets the calling thread's body sink (null removes it). While one is set, the body of each answer
// with a 2xx status to a request of this thread goes to it as it arrives, and the request hands
// back no buffer; an answer with another status is held as without it. Every rule of an answer
// still holds: one that is cut, whose compressed stream ends early or whose framing is wrong ends
// the request with the same failure status, after the sink took the bytes that came before, and
// a request whose answer has begun to reach the sink is not tried again. KOV_HTTP_MAX_ANSWER_BYTES
// bounds what is held in memory, not what goes to the sink.
KOVPLATFORM_API void KOVHttpSetBodySink(KOVHttpBodySink sink, void* context);
