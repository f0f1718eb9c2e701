#include "desktop/media/media_runtime.hpp"

#include "desktop/controller/controller.hpp"

namespace quorin::desktop {

MediaRuntime::MediaRuntime(MediaRuntimeParts parts)
    : session_(parts.session),
      sync_(parts.sync),
      deps_(parts.deps),
      paths_(parts.paths),
      keep_alive_(std::move(parts.keep_alive)),
      videos_uploaded_(std::move(parts.videos_uploaded)) {}

std::unique_ptr<MediaControl> make_media_runtime(MediaRuntimeParts parts) {
  return std::make_unique<MediaRuntime>(std::move(parts));
}

MediaRuntime& media_runtime(AppController& controller) {
  // The controller's only media runtime is made by make_media_runtime above.
  return static_cast<MediaRuntime&>(controller.media_control());
}

std::shared_ptr<MediaRuntime> MediaRuntime::self() {
  // Shares the controller's ownership: the runtime lives exactly as long.
  return std::shared_ptr<MediaRuntime>(keep_alive_(), this);
}

}  // namespace quorin::desktop
