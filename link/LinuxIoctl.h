// The transport that carries message frames to a controller's firmware, and its one
// implementation over the controller driver's ioctl message channel.
#pragma once

// The abstract transport. Every exchange with the firmware is one syncSend call.
// Implementations take no lock: callers serialise exchanges on one object.
class QorInterface {
 public:
  virtual ~QorInterface() {}
  // One write of length bytes; returns length when taken, 0 otherwise.
  virtual int send(const char* data, int length) = 0;
  // Gathers one reply frame into buffer; returns the bytes gathered, 0 when none.
  virtual int recv(char* buffer, int capacity) = 0;
  // Sends a whole request and gathers the reply; returns the reply length, 0 on failure.
  virtual int syncSend(const char* request, int requestLength, char* reply,
                       int replyCapacity) = 0;
};

// The transport over /dev/qormsrN. Closed after construction; open after a successful
// init until destroyed.
class LinuxIoctlInterface : public QorInterface {
 public:
  LinuxIoctlInterface() = default;
  ~LinuxIoctlInterface() override;
  LinuxIoctlInterface(const LinuxIoctlInterface&) = delete;
  LinuxIoctlInterface& operator=(const LinuxIoctlInterface&) = delete;

  int send(const char* data, int length) override;
  int recv(char* buffer, int capacity) override;
  int syncSend(const char* request, int requestLength, char* reply, int replyCapacity) override;

  // Opens /dev/qormsr<n> and probes it; true when the device answered as a controller.
  bool init(int n);
  // Sets the receive budget, in thousands of empty reads; a negative value is ignored.
  void setTimeOut(int t);
  bool ClearReadBuffer();
  bool ClearWriteBuffer();
  // Clears the write direction, then the read direction; false as soon as one fails.
  bool ClearReadWriteBuffer();

  int nDeviceFd = -1;  // descriptor of the open node, -1 while closed
  int nTimeOut = 50;   // receive budget: nTimeOut * 1000 empty reads, each followed by 1 ms

  // A write whose return code is neither taken nor busy is repeated at once, at most this
  // many times in all, before it fails.
  static constexpr int kMaxOddWriteAnswers = 100;

 private:
  bool Clear(unsigned long request);
};

// The driver signature copied into every control block.
extern const char* UniqueString;
