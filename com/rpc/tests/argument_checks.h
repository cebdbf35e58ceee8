// Checks of every kind of argument through an ITestArguments2 proxy: the
// same checks run on a loopback proxy (the marshalling tests) and on a
// proxy of another process (the remote tests). `local` says whether the
// object lives in this process, where its leaks can be counted.
#pragma once

#include "com/com_ptr.h"
#include "com/rpc/tests/rpc_test.h"

namespace vemo::com::rpc::test {

void checkScalarsAndEnumsTravelExactly(const ComPtr<ITestArguments2>& args, bool local);
void checkStringsKeepNullEmptyAndEmbeddedZeros(const ComPtr<ITestArguments2>& args, bool local);
void checkRecordsWithEveryFieldKind(const ComPtr<ITestArguments2>& args, bool local);
void checkCallerAllocatedArraysHonourSizeAndLength(const ComPtr<ITestArguments2>& args, bool local);
void checkCalleeAllocatedArraysArriveInTaskMemory(const ComPtr<ITestArguments2>& args, bool local);
void checkVariantsOfEveryTypeThatCrosses(const ComPtr<ITestArguments2>& args, bool local);
void checkSafeArraysOfBytesVariantsTextsAndInterfaces(const ComPtr<ITestArguments2>& args, bool local);
void checkGuidsAndInterfacesByIdAndInOut(const ComPtr<ITestArguments2>& args, bool local);
void checkFailedCallsLeaveOutValuesEmptyAndCarryTheErrorObject(const ComPtr<ITestArguments2>& args, bool local);
void checkByteBuffersLocalOnlyMethodsAndDerivedInterfaces(const ComPtr<ITestArguments2>& args, bool local);

} // namespace vemo::com::rpc::test
