// The control channel other processes reach: a Unix domain socket (Linux) or a
// named pipe (Windows) serving the one-line text protocol of
// vtadcomsim_control.h on a thread of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vtsim {

class ControlChannel {
 public:
  using Handler = std::function<std::string(const std::string& line)>;

  virtual ~ControlChannel() = default;
  const std::string& path() const { return path_; }

  // Starts serving `path` (empty: the default of the platform). Null, with the
  // reason in `error`, when the channel cannot be served.
  static std::unique_ptr<ControlChannel> Start(const std::string& path, Handler handler, std::string& error);

 protected:
  std::string path_;
};

// Longest command line accepted; a longer line is answered with an error.
constexpr size_t kMaxCommandLine = 8192;

}  // namespace vtsim
