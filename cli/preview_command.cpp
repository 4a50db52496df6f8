// brenvix preview FILE [-o OUT]
#include <CLI/CLI.hpp>
#include <filesystem>

#include "cli/subcommand.h"
#include "sysop/preview_runner.h"

namespace brenvix {

namespace {

// Takes a screen file's name and an optional picture name, and passes both to RunPreview.
// TakeWords works out the picture's path, so it has to run before Run.
class PreviewCommand final : public CommandWith<PreviewOptions> {
 public:
  explicit PreviewCommand(CLI::App& app) {
    app.add_option("FILE", file_, "The ANSI screen file")->required()->type_name("");
    app.add_option("-o", out_, "The picture to write (default: FILE with .png)")->type_name("FILE");
  }
  std::string TakeWords(const DoorOptions&) override {
    options.file = file_;
    // Only the last extension is replaced and the directory is kept: art/menu.v2.ans gives
    // art/menu.v2.png. A name without an extension gains .png.
    options.out = out_.empty() ? std::filesystem::path(file_).replace_extension(".png")
                               : std::filesystem::path(out_);
    return "";
  }
  int Run() const override { return RunPreview(options.file, options.out); }

 private:
  std::string file_, out_;
};

std::unique_ptr<Command> Add(CLI::App& app) { return std::make_unique<PreviewCommand>(app); }

}  // namespace

extern const SubcommandEntry kPreviewEntry{"preview", "Draw an ANSI screen file as a PNG picture",
                                           &Add};

}  // namespace brenvix
