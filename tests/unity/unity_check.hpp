// Each file of the unity check records, once the program starts, whether its calls reached
// its own helpers.
#pragma once

void unity_check_record(const char *file, bool own);

#define UNITY_CHECK_JOIN2(a, b) a##b
#define UNITY_CHECK_JOIN(a, b) UNITY_CHECK_JOIN2(a, b)
#define UNITY_CHECK_RECORD(own) \
    const bool UNITY_CHECK_JOIN(unity_check_recorded, __COUNTER__) = (unity_check_record(__FILE__, own), true)
