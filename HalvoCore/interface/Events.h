#pragma once

// Helpers that expand the argument list of an entry of HalvoCore/interface/Events.def, so that every
// bit of code that exists once per event kind is generated from that one list:
//     #define HVO_EVENT(Kind, count, arguments) void emit##Kind(HVO_EVENT_LIST(HVO_EVENT_PARAMETER, count, arguments));
//     #include "HalvoCore/interface/Events.def"
// The count must be given as written in the list (a literal), since it selects the expansion.

#include "HalvoCore/interface/String.h"
#include "HalvoCore/interface/Verbose.h"

// M(Type, name) for each value of a kind, side by side.
#define HVO_EVENT_EACH(M, count, arguments) HVO_EVENT_APPLY(HVO_EVENT_EACH_##count, (M, HVO_EVENT_UNPACK arguments))
// M(Type, name) for each value of a kind, separated by commas.
#define HVO_EVENT_LIST(M, count, arguments) HVO_EVENT_APPLY(HVO_EVENT_LIST_##count, (M, HVO_EVENT_UNPACK arguments))

// Forms for M: a parameter or an argument, alone, followed by a comma, or preceded by one.
#define HVO_EVENT_PARAMETER(Type, name) const Type& name
#define HVO_EVENT_PARAMETER_COMMA(Type, name) const Type& name,
#define HVO_EVENT_COMMA_PARAMETER(Type, name) , const Type& name
#define HVO_EVENT_ARGUMENT(Type, name) name
#define HVO_EVENT_ARGUMENT_COMMA(Type, name) name,
#define HVO_EVENT_COMMA_ARGUMENT(Type, name) , name

#define HVO_EVENT_UNPACK(...) __VA_ARGS__
#define HVO_EVENT_APPLY(macro, arguments) macro arguments
#define HVO_EVENT_EACH_0(M, ...)
#define HVO_EVENT_EACH_1(M, T1, n1) M(T1, n1)
#define HVO_EVENT_EACH_2(M, T1, n1, T2, n2) M(T1, n1) M(T2, n2)
#define HVO_EVENT_EACH_3(M, T1, n1, T2, n2, T3, n3) M(T1, n1) M(T2, n2) M(T3, n3)
#define HVO_EVENT_LIST_0(M, ...)
#define HVO_EVENT_LIST_1(M, T1, n1) M(T1, n1)
#define HVO_EVENT_LIST_2(M, T1, n1, T2, n2) M(T1, n1), M(T2, n2)
#define HVO_EVENT_LIST_3(M, T1, n1, T2, n2, T3, n3) M(T1, n1), M(T2, n2), M(T3, n3)
