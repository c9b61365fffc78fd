#pragma once

// Helpers that expand the parameter list of a row of HalvoCore/interface/CoreInterface.def, so that
// every piece of code that exists once per method is generated from that one list:
//     #define HVO_CORE_METHOD(name, Result, frame, remote, count, parameters) Result name(HVO_CORE_LIST(HVO_CORE_PARAMETER, count, parameters));
// The count must be given as written in the list (a literal), since it selects the expansion.

#include <utility>

// M(Type, name, pass) for each parameter of a method, side by side.
#define HVO_CORE_EACH(M, count, parameters) HVO_CORE_APPLY(HVO_CORE_EACH_##count, (M, HVO_CORE_UNPACK parameters))
// M(Type, name, pass) for each parameter of a method, separated by commas.
#define HVO_CORE_LIST(M, count, parameters) HVO_CORE_APPLY(HVO_CORE_LIST_##count, (M, HVO_CORE_UNPACK parameters))

// Forms for M: the declared parameter (with its passing), the parameter without its name, the
// argument as passed on to the method's work (a by-value parameter is moved), and the name as text.
#define HVO_CORE_PARAMETER(Type, name, pass) HVO_CORE_PASS_##pass(Type) name
#define HVO_CORE_UNNAMED_PARAMETER(Type, name, pass) HVO_CORE_PASS_##pass(Type)
#define HVO_CORE_ARGUMENT(Type, name, pass) HVO_CORE_FORWARD_##pass(name)
#define HVO_CORE_NAME(Type, name, pass) #name

// `Type const&` rather than `const Type&`, so that a pointer type gives a constant pointer.
#define HVO_CORE_PASS_ref(Type) Type const&
#define HVO_CORE_PASS_value(Type) Type
#define HVO_CORE_FORWARD_ref(name) name
#define HVO_CORE_FORWARD_value(name) ::std::move(name)

#define HVO_CORE_UNPACK(...) __VA_ARGS__
#define HVO_CORE_APPLY(macro, arguments) macro arguments
#define HVO_CORE_EACH_0(M, ...)
#define HVO_CORE_EACH_1(M, T1, n1, p1) M(T1, n1, p1)
#define HVO_CORE_EACH_2(M, T1, n1, p1, T2, n2, p2) M(T1, n1, p1) M(T2, n2, p2)
#define HVO_CORE_EACH_3(M, T1, n1, p1, T2, n2, p2, T3, n3, p3) M(T1, n1, p1) M(T2, n2, p2) M(T3, n3, p3)
#define HVO_CORE_EACH_4(M, T1, n1, p1, T2, n2, p2, T3, n3, p3, T4, n4, p4) \
    M(T1, n1, p1) M(T2, n2, p2) M(T3, n3, p3) M(T4, n4, p4)
#define HVO_CORE_LIST_0(M, ...)
#define HVO_CORE_LIST_1(M, T1, n1, p1) M(T1, n1, p1)
#define HVO_CORE_LIST_2(M, T1, n1, p1, T2, n2, p2) M(T1, n1, p1), M(T2, n2, p2)
#define HVO_CORE_LIST_3(M, T1, n1, p1, T2, n2, p2, T3, n3, p3) M(T1, n1, p1), M(T2, n2, p2), M(T3, n3, p3)
#define HVO_CORE_LIST_4(M, T1, n1, p1, T2, n2, p2, T3, n3, p3, T4, n4, p4) \
    M(T1, n1, p1), M(T2, n2, p2), M(T3, n3, p3), M(T4, n4, p4)
