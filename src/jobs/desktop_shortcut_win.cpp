/*
 * Creates a Windows shell shortcut (.lnk) that starts an executable in a given working folder.
 * CreateShortcut holds a ComApartment for the whole call and runs SaveLink inside it, so every COM
 * object is made and released while the apartment lives. SaveLink creates a shell link, sets its
 * target, working folder and description, and saves it to the link path through the object's
 * IPersistFile interface. ComRef releases each interface when it leaves scope, and a failing
 * HRESULT becomes a hex error text.
 */
#include "jobs/desktop_shortcut.h"

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include "common/handles_win.h"
#include "common/known_folder_win.h"
#include "common/text.h"

namespace fw {

const wchar_t* const kShortcutExtension = L".lnk";

namespace {

// Owns one COM interface pointer.
template <typename Interface>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (pointer_) pointer_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  Interface* operator->() const { return pointer_; }
  Interface* Get() const { return pointer_; }
  // CoCreateInstance and QueryInterface write through this address; a pointer already held would
  // be overwritten without Release, so it is used only on a fresh ComRef.
  void** Out() { return reinterpret_cast<void**>(&pointer_); }

 private:
  Interface* pointer_ = nullptr;
};

HRESULT SaveLink(const std::wstring& exePath, const std::wstring& workingFolder, const std::wstring& linkPath,
                 const std::wstring& description) {
  ComRef<IShellLinkW> link;
  HRESULT result =
      CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.Out());
  if (FAILED(result)) return result;
  // Only a SetPath failure stops the save; the results of the working-folder and description
  // setters are not checked.
  if (const HRESULT set = link->SetPath(exePath.c_str()); FAILED(set)) return set;
  link->SetWorkingDirectory(workingFolder.c_str());
  link->SetDescription(description.c_str());
  ComRef<IPersistFile> file;
  // Any QueryInterface failure is reported as E_NOINTERFACE, not as its own code.
  if (FAILED(link->QueryInterface(IID_IPersistFile, file.Out()))) return E_NOINTERFACE;
  return file->Save(linkPath.c_str(), TRUE);
}

}  // namespace

std::wstring GetDesktopFolder() { return KnownFolderPath(FOLDERID_Desktop); }

// The title is the link file's own name on Windows.
bool CreateShortcut(const std::wstring& exePath, const std::wstring& workingFolder,
                    const std::wstring& linkPath, const std::wstring& /*title*/,
                    const std::wstring& description, std::wstring& error) {
  const ComApartment apartment;
  const HRESULT result = SaveLink(exePath, workingFolder, linkPath, description);
  if (FAILED(result)) {
    // The HRESULT is shown as eight hex digits, for example "Failed to create shortcut
    // (0x80070005)".
    error = FormatText(L"Failed to create shortcut (0x%08X)", static_cast<std::uint32_t>(result));
    return false;
  }
  return true;
}

}  // namespace fw
