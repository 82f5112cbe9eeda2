/*
 * Checks a user record of the security file: its defaults, its password and expiry rules, and its
 * way into and out of XML. The reading tests build the child elements with children() and hand
 * them to parsed_user, which wraps them in a root element, parses them and keeps the user, the
 * errors and the outcome. The last test also writes a user, parses the written text as a second
 * document and compares the two users.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "quorlib/security/security_xml.h"
#include "quorlib/security/vx_security_user.h"

using namespace vendrax;

namespace {

// One "tss:user_data" element given as its children, parsed without a schema.
struct parsed_user {
  // A member, so that the messages can still be read once the document local to the constructor is
  // gone.
  vx_error_list errors;
  vx_security_user user;
  bool ok = false;
  explicit parsed_user(const std::string& children) {
    std::string text = std::string("<tss:user_data xmlns:tss=\"") + kSecurityNamespace + "\">" + children +
                       "</tss:user_data>";
    vx_xml_document doc(errors);
    // Text that does not parse never reaches readXml, so user then keeps its defaults and ok is
    // false.
    ok = doc.parseBuffer("user", text.data(), text.size()) && user.readXml(doc, doc.getRootElement());
  }
};

std::string children(const std::string& expiry, const std::string& enabled, bool withEmail = true) {
  return "<tss:userID>12</tss:userID><tss:userName>jo</tss:userName><tss:fullName>Jo Doe</tss:fullName>"
         "<tss:encryptedPassword/><tss:passwordExpiry>" + expiry + "</tss:passwordExpiry>" +
         (withEmail ? "<tss:emailAddress>jo@example.org</tss:emailAddress>" : "") +
         "<tss:accountEnabled>" + enabled + "</tss:accountEnabled><tss:userType>2</tss:userType>";
}

}  // namespace

TEST(SecurityUser, DefaultsAndPasswords) {
  vx_security_user fresh;
  EXPECT_EQ(fresh.getUserID(), -1);
  EXPECT_TRUE(fresh.isPasswordExpired());
  EXPECT_FALSE(fresh.isAccountEnabled());
  EXPECT_EQ(fresh.getUserType(), USER_NORMAL);

  // Starts at a value other than 0, so that the check below shows that checkPassword sets it.
  int code = -1;
  for (const char* any : {"", "anything"}) {
    EXPECT_TRUE(fresh.checkPassword(any, code));  // no password: any text passes
    EXPECT_EQ(code, 0);
  }

  vx_security_user jo(12, "jo", "s3cret", 0, "Jo Doe", "jo@example.org", USER_NORMAL, true);
  // A copy, because setPassword below replaces the stored text and this one is put back later.
  const std::string first = jo.getEncryptedPassword();
  EXPECT_EQ(first.size(), 35u);
  EXPECT_EQ(first.find("s3cret"), std::string::npos);
  jo.setPassword("s3cret");
  EXPECT_NE(jo.getEncryptedPassword(), first);  // a fresh salt each time
  EXPECT_TRUE(jo.checkPassword("s3cret", code));
  // Only the case of the first letter differs. A wrong password gives code 1, a malformed stored
  // text, as below, gives 2.
  EXPECT_FALSE(jo.checkPassword("S3cret", code));
  EXPECT_EQ(code, 1);
  jo.setEncryptedPassword(first);
  EXPECT_TRUE(jo.checkPassword("s3cret", code));
  jo.setEncryptedPassword("$1$short");
  EXPECT_FALSE(jo.checkPassword("s3cret", code));
  EXPECT_EQ(code, 2);
  // The text that locks an account when no digest could be made matches
  // nothing, the empty password included.
  jo.setEncryptedPassword(vx_security_user::kLockedPassword);
  for (const char* any : {"", "s3cret", "!"}) EXPECT_FALSE(jo.checkPassword(any, code)) << any;
  EXPECT_TRUE(jo.setPassword(""));
  EXPECT_EQ(jo.getEncryptedPassword(), "");
  EXPECT_EQ(jo.getPasswordExpiry(), 0);  // setting a password leaves the expiry
}

TEST(SecurityUser, PasswordExpiry) {
  // Read once for the whole table: the row at now + 10 leaves ten seconds for the loop to run
  // before it would expire.
  const int now = static_cast<int>(std::time(nullptr));
  struct row {
    int expiry;
    bool expired;
  } rows[] = {{kPasswordExpired, true}, {kPasswordNeverExpires, false}, {now + 10, false}, {now - 1, true}};
  vx_security_user u;
  for (const row& r : rows) {
    u.setPasswordExpiry(r.expiry);
    // A failing row prints its distance from now, such as 10 or -1, rather than the bare time.
    EXPECT_EQ(u.isPasswordExpired(), r.expired) << r.expiry - now;
  }
}

TEST(SecurityUser, ReadingFlagsAndExpiries) {
  struct flag_row {
    const char* text;
    bool enabled;
  } flags[] = {{"YES", true}, {"1", true}, {"True", true}, {"no", false}, {"0", false}, {"", false}};
  for (const flag_row& r : flags) {
    parsed_user p(children("0", r.text));
    // A failed read could leave the flag at its default, false, which the last three rows would
    // take for a pass.
    ASSERT_TRUE(p.ok) << p.errors.lastErrorText();
    EXPECT_EQ(p.user.isAccountEnabled(), r.enabled) << r.text;
  }
  // An expiry that cannot be read means expired, never "never expires".
  struct expiry_row {
    const char* text;
    // Blanks around a number are dropped, but "12abc" is not read as 12, and 99999999999 is too
    // large for a 32-bit int.
    int expiry;
  } expiries[] = {{"0", 0}, {"1700000000", 1700000000}, {" 25 ", 25}, {"soon", 1}, {"", 1},
                  {"12abc", 1}, {"99999999999", 1}};
  for (const expiry_row& r : expiries) {
    parsed_user p(children(r.text, "true"));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.user.getPasswordExpiry(), r.expiry) << r.text;
  }
  parsed_user p(children("0", "true"));
  EXPECT_EQ(p.user.getUserID(), 12);
  EXPECT_EQ(p.user.getUserName(), "jo");
  EXPECT_EQ(p.user.getFullName(), "Jo Doe");
  EXPECT_EQ(p.user.getEmailAddress(), "jo@example.org");
  EXPECT_EQ(p.user.getUserType(), USER_CORVANE);
}

TEST(SecurityUser, MissingChildAndRoundTrip) {
  // Children are read in order up to the missing one: the name is set, while the enabled flag
  // stays false although the text says true.
  parsed_user missing(children("0", "true", false));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.errors.lastErrorNumber(), CFG_XML_ELEMENT_NOT_FOUND);
  EXPECT_EQ(missing.errors.lastErrorText(), "Cannot find tss:emailAddress element");
  EXPECT_EQ(missing.user.getUserName(), "jo");  // read before the missing child
  EXPECT_FALSE(missing.user.isAccountEnabled());

  vx_security_user jo(12, "jo <&>", "pw", 1700000000, "Jo \"Doe\"", "jo@example.org", USER_WEB_SERVER, true);
  vx_error_list errors;
  vx_xml_document doc(errors);
  vx_xml_node root = createSecurityDocument(doc, "security_users");
  vx_xml_node data = doc.addChildElement(doc.addChildElement(root, "tss:all_users"), "tss:user_data");
  ASSERT_TRUE(jo.writeXml(doc, data));
  std::string xml;
  ASSERT_EQ(doc.getXmlString(xml), "");
  // Pins the escaping, the "\r\n" line ends and the indent: two blanks a level, so six for a child
  // three levels below the root.
  EXPECT_NE(xml.find("<tss:userID>12</tss:userID>\r\n      <tss:userName>jo &lt;&amp;&gt;</tss:userName>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<tss:accountEnabled>true</tss:accountEnabled>"), std::string::npos);

  vx_xml_document back(errors);
  ASSERT_TRUE(back.parseBuffer("written", xml.data(), xml.size()));
  vx_security_user read;
  vx_xml_node all = back.getChildElement(back.getRootElement(), "tss:all_users", 0);
  ASSERT_TRUE(read.readXml(back, back.getChildElement(all, "tss:user_data", 0)));
  EXPECT_EQ(read.getUserName(), jo.getUserName());
  EXPECT_EQ(read.getFullName(), jo.getFullName());
  // The digest must come back unchanged, or the password check below would fail.
  EXPECT_EQ(read.getEncryptedPassword(), jo.getEncryptedPassword());
  EXPECT_EQ(read.getPasswordExpiry(), 1700000000);
  EXPECT_EQ(read.getUserType(), USER_WEB_SERVER);
  EXPECT_TRUE(read.isAccountEnabled());
  int code;
  EXPECT_TRUE(read.checkPassword("pw", code));
}
