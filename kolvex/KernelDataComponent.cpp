/*
 * Hands out a package's kernel block: GetBlockSize reports its length, and ReadBlock copies the
 * whole block, so the buffer must hold at least that many bytes.
 */
#include "kolvex/KernelDataComponent.h"

#include <cstring>

namespace kolvex {

KernelDataComponent::KernelDataComponent(std::shared_ptr<const LoadedPackage> package)
    : ComObject(IID_IKernelData), m_package(std::move(package)) {}

long KernelDataComponent::ReadBlock(unsigned char* buffer) {
  if (buffer == nullptr) return E_POINTER;
  const auto& block = m_package->kernelBlock;
  // An empty block copies nothing and still succeeds.
  if (!block.empty()) std::memcpy(buffer, block.data(), block.size());
  return S_OK;
}

long KernelDataComponent::GetBlockSize(int* size) {
  if (size == nullptr) return E_POINTER;
  *size = static_cast<int>(m_package->kernelBlock.size());
  return S_OK;
}

}  // namespace kolvex
