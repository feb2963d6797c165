// Shader files are checked before they reach the driver: a missing, truncated or non-SPIR-V
// file gives no module and a warning that names it. No device is needed: nothing malformed is
// handed to Vulkan.

#include <QFile>
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/samples.h"

#include "render/vulkan/viewport_pipelines.h"

namespace render {
namespace {

std::vector<std::string> gWarnings;

void collect(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtWarningMsg) gWarnings.push_back(text.toStdString());
}

TEST(ShaderModule, MalformedFilesAreRefusedWithTheirName) {
  testsupport::TempDir dir;
  const struct {
    const char* name;
    QByteArray bytes;
    bool create; // false: the file does not exist
  } cases[] = {
      {"missing.spv", {}, false},
      {"empty.spv", {}, true},
      {"truncated.spv", QByteArray("\x03\x02\x23\x07\x00\x00", 6), true},
      {"not-spirv.spv", QByteArray("#version 450\n..", 16), true},
  };
  ViewportPipelines pipelines; // no device: a well-formed file would be the first Vulkan call
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / c.name).string();
    if (c.create) {
      QFile file(QString::fromStdString(path));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(c.bytes);
    }
    gWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    const VkShaderModule module = pipelines.loadShaderModule(path.c_str());
    qInstallMessageHandler(previous);
    EXPECT_EQ(module, VK_NULL_HANDLE);
    ASSERT_EQ(gWarnings.size(), 1u);
    EXPECT_NE(gWarnings[0].find(path), std::string::npos) << gWarnings[0];
  }
}

TEST(ShaderModule, PathIsBesideTheExecutable) {
  EXPECT_TRUE(shaderPath("mesh.vert.spv").endsWith("/shaders/mesh.vert.spv"));
}

} // namespace
} // namespace render
