// The library object itself: construction, ownership of the transport, frame helpers.
#include <string.h>

#include "Frame.h"
#include "Qorlib.h"

namespace {
constexpr size_t kEventPageSize = 518;
constexpr size_t kEventRingSize = 2048;
constexpr int kLibVersion = 109;
}  // namespace

// The event buffers are plain owned arrays because they are part of the object's public
// layout; the transport is owned by the rules of QorInitSession.
CQorlib::CQorlib()
    : pEventPage(new unsigned char[kEventPageSize]()),
      pEventRing(new unsigned char[kEventRingSize]()) {}

CQorlib::~CQorlib() {
  delete[] pEventPage;
  pEventPage = nullptr;
  delete[] pEventRing;
  pEventRing = nullptr;
  delete pInterface;
  pInterface = nullptr;
}

QorInterface* CQorlib::QorGetInterface() { return pInterface; }

// Overwrites without destroying an earlier transport: a caller that detaches with null keeps
// the transport it handed over.
int CQorlib::QorInitSession(QorInterface* transport) {
  pInterface = transport;
  return 0;
}

bool CQorlib::IsValidHandle() { return pInterface != nullptr; }

bool CQorlib::QorCkFrameValid(unsigned char* frame, unsigned int length) {
  return qor::frame::IsValid(frame, length);
}

unsigned char CQorlib::CalCheckSum(unsigned char* frame, int length) {
  return length > 0 ? qor::frame::Checksum(frame, static_cast<size_t>(length)) : 0;
}

int CQorlib::QorGetLibVersion() { return kLibVersion; }
