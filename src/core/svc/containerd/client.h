#pragma once

// The typed client of "containerd": one method per operation, each giving the reply's
// failure text word for word as its error.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/svc/containerd/ops.h"
#include "core/svc/proto.h"

namespace zelko::svc {

class ContainerClient {
  public:
    // `caller` must outlive the client.
    explicit ContainerClient(Caller& caller) : caller_(caller) {}

    base::Result<std::vector<Container>> List();
    base::Result<Container> Create(const ContainerCreate& arg);
    base::Result<Container> Start(std::string_view ref);
    base::Result<Container> Stop(std::string_view ref);
    base::Result<void> Remove(std::string_view ref);
    base::Result<Container> Inspect(std::string_view ref);
    // The command's output.
    base::Result<std::string> Exec(const ContainerExec& arg);
    base::Result<std::string> Logs(std::string_view ref);
    base::Result<std::vector<ContainerImage>> Images();
    // The service's message, such as "pulled: alpine:latest".
    base::Result<std::string> Pull(std::string_view ref);

  private:
    Caller& caller_;
};

}  // namespace zelko::svc
