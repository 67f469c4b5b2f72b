#pragma once
// The kernel data component: hands out the kernel data block of a package.

#include <memory>

#include "kolvex/ComObject.h"
#include "kolvex/LoadedPackage.h"
#include "vomsa/HostEnv.h"

namespace kolvex {

class KernelDataComponent final : public ComObject<IKernelData> {
public:
  explicit KernelDataComponent(std::shared_ptr<const LoadedPackage> package);

  long STDMETHODCALLTYPE ReadBlock(unsigned char* buffer) override;
  long STDMETHODCALLTYPE GetBlockSize(int* size) override;

private:
  std::shared_ptr<const LoadedPackage> m_package;
};

}  // namespace kolvex
