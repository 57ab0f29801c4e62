#pragma once
#include "os/process.hpp"

namespace os {

// A one-shot flag that poll() can wait on: once fired it stays readable.
class Latch {
 public:
  Latch();
  void fire();
  bool fired() const;
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

}  // namespace os
