// The addresses the opener hands to the desktop.
#include <gtest/gtest.h>

#include "services/opener_service.hpp"

namespace tarnel {
namespace {

// A mail address never carries a file along: the "attach" and "attachment"
// parameters a mail program would read are dropped, however they are written.
TEST(OpenUrl, MailAddressesLoseTheirAttachments) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"mailto:a@b.ch?subject=Fattura&body=Ciao", "mailto:a@b.ch?subject=Fattura&body=Ciao"},
      {"mailto:a@b.ch?attach=/home/u/.ssh/id_rsa", "mailto:a@b.ch"},
      {"mailto:a@b.ch?subject=x&attach=/etc/passwd", "mailto:a@b.ch?subject=x"},
      {"mailto:a@b.ch?attach=/etc/passwd&subject=x", "mailto:a@b.ch?subject=x"},
      {"mailto:a@b.ch?subject=x&attachment=file:///etc/passwd&body=y", "mailto:a@b.ch?subject=x&body=y"},
      {"MAILTO:a@b.ch?ATTACH=/x&Attachment=/y&subject=z", "mailto:a@b.ch?subject=z"},
      {"mailto:a@b.ch?%61ttach=/x&subject=z", "mailto:a@b.ch?subject=z"},
      {"mailto:a@b.ch?%41TTACHMENT=/x", "mailto:a@b.ch"},
      {"mailto:a@b.ch?at%74ach%6dent=/x&body=1", "mailto:a@b.ch?body=1"},
      {"mailto:a@b.ch?attach", "mailto:a@b.ch"},
      {"mailto:?attach=/x&to=a@b.ch", "mailto:?to=a@b.ch"},
      {"mailto:a@b.ch?subject=x#&attach=/x", "mailto:a@b.ch?subject=x#"},
      {"mailto:a@b.ch?subject=attach%3D%2Fx", "mailto:a@b.ch?subject=attach%3D%2Fx"},
      {"mailto:a@b.ch?body=see attachment", "mailto:a@b.ch?body=see attachment"},
      {"mailto:a@b.ch?attachments=/x", "mailto:a@b.ch?attachments=/x"},
      {"mailto:a@b.ch", "mailto:a@b.ch"},
      // Other schemes keep their queries as they are.
      {"https://example.org/?attach=/x", "https://example.org/?attach=/x"},
      {"tel:+41910000000", "tel:+41910000000"},
  };
  for (const auto& [given, opened] : rows) EXPECT_EQ(canonical_open_url(given), opened) << given;
}

TEST(OpenUrl, RefusesWhatIsNoAddress) {
  for (const char* bad : {"", ":x", "no scheme", "mailto:a@b.ch\n?attach=/x", "ht tp://x"}) {
    EXPECT_EQ(canonical_open_url(bad), "") << bad;
  }
}

}  // namespace
}  // namespace tarnel
