// Remote calls through two joined interpreters: the call blocks byte for byte, the answers, the
// handlers for incoming calls and the table of local objects.
#include <gtest/gtest.h>

#include "connection/transport/TDataBlockInterpreter.h"
#include "peer/DispatchObject.h"
#include "tests/support/Loopback.h"

namespace vt {
namespace {

using rtl::Variant;
using test::Bytes;
using test::Cat;
using test::Words;

const char* const kServerId = "{11111111-2222-3333-4444-555555555555}";

// Builds a text value as the interpreter writes it: type word 8, the count of 16-bit units, then
// each character as a low byte and a zero high byte. This is only right for ASCII input. For
// example, "ab" gives 8,0,0,0, 2,0,0,0, 'a',0, 'b',0. The 38-character kServerId gives 8 + 76 = 84
// bytes, the size checked in the create block.
Bytes Text(const std::string& ascii) {
  Bytes out = Words({8, static_cast<uint32_t>(ascii.size())});
  for (char c : ascii) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

// Integers travel as type word 3 and then the 32-bit value.
Bytes Int(int32_t v) { return Words({3, static_cast<uint32_t>(v)}); }
// Booleans travel as type word 0x0B and a 16-bit value: 0xFFFF for true, 0 for false.
Bytes Bool(bool v) { return v ? Bytes{0x0B, 0, 0, 0, 0xFF, 0xFF} : Bytes{0x0B, 0, 0, 0, 0, 0}; }

class InterpreterTest : public ::testing::Test {
 protected:
  // Every test starts from this server object, registered under one class id and name, so both
  // create-by-id and create-by-name reach it.
  void SetUp() override {
    server_object_ = std::make_shared<peer::DispatchObject>();
    // Records each call in calls_ and returns its two arguments joined as text.
    server_object_->Add("Concat", [this](peer::CallArgs& a) {
      calls_.push_back("Concat");
      return Variant(a.Value(0).AsString() + a.Value(1).AsString());
    });
    // Changes both arguments in place, so the caller sees the results only if the answer carries
    // by-reference values back.
    server_object_->Add("Fill", [](peer::CallArgs& a) {
      a.Set(0, Variant(a.Value(0).AsInteger() + 1));
      a.Set(1, Variant(a.Value(1).AsString() + "!"));
      return Variant();
    });
    // A DispatchFault reaches the caller as an EOleException; the rtl::Exception thrown by Break
    // is answered as an action error instead. See ServerExceptionsReachTheCaller.
    server_object_->Add("Fail", [](peer::CallArgs&) -> Variant { throw peer::DispatchFault("Falhou aqui"); });
    server_object_->Add("Break", [](peer::CallArgs&) -> Variant { throw rtl::Exception("Servidor quebrou"); });
    server_object_->Add("Flag", [](peer::CallArgs&) { return Variant(true); });
    // Puts text into its first argument and leaves the second alone.
    server_object_->Add("Retype", [](peer::CallArgs& a) {
      a.Set(0, Variant("12"));
      return Variant();
    });
    // One child instance is captured, so every Child call returns the same object.
    auto child = std::make_shared<peer::DispatchObject>();
    child->Add("Name", [](peer::CallArgs&) { return Variant("child"); });
    server_object_->Add("Child", [child](peer::CallArgs&) { return Variant(std::shared_ptr<rtl::IDispatch>(child)); });

    TClassRegistry::Entry entry;
    entry.clsid = rtl::StringToGUID(kServerId);
    entry.prog_id = "Test.Server";
    // The test where this value is replaced by "Web" gets the answer "Object not available", so
    // this value is what lets the class be created over this link.
    entry.values["Sockets"] = "1";
    // The factory hands out the shared server object each time, not a new instance.
    entry.factory = [this] { return std::shared_ptr<rtl::IDispatch>(server_object_); };
    registry_.Register(entry);
    // The server keeps a pointer to registry_. Assigning a new registry to the member later still
    // takes effect without calling this again.
    link_.Server().SetClassRegistry(&registry_);
  }

  // Creates the object by class id through the client. The result is a proxy whose calls travel
  // over the loopback.
  Variant Connect() { return link_.Client().CallCreateObject(kServerId); }

  std::shared_ptr<peer::DispatchObject> server_object_;
  // Order of the Concat calls the server object received.
  std::vector<std::string> calls_;
  TClassRegistry registry_;
  // The loopback joins a client and a server interpreter. Sent() holds the blocks the client sent,
  // and Answers() holds the blocks the server sent back.
  test::Loopback link_;
};

TEST_F(InterpreterTest, CreateObjectByClassIdAndByName) {
  Variant app = Connect();
  ASSERT_EQ(app.vt(), rtl::VT_DISPATCH);
  // The create request carries the class id as text. The answer's data is a dispatch value (type
  // 9) for table index 0.
  EXPECT_EQ(link_.Sent().at(0), Cat({Words({0xDA04, 84}), Text(kServerId)}));
  EXPECT_EQ(link_.Answers().at(0), Cat({Words({0xDB04, 8}), Words({9, 0})}));
  Variant by_name = link_.Client().CallCreateObject("test.server");
  // The name matches "Test.Server" without regard to case. The object gets index 1 because app
  // still holds index 0.
  EXPECT_EQ(std::dynamic_pointer_cast<TDataDispatch>(by_name.AsDispatch())->DispatchIndex(), 1);
}

TEST_F(InterpreterTest, CreateObjectWithAnEmptyNameIsRefused) {
  TClassRegistry::Entry unnamed;  // a class registered without a programmatic id
  unnamed.clsid = rtl::StringToGUID("{22222222-2222-3333-4444-555555555555}");
  unnamed.values["Sockets"] = "1";
  unnamed.factory = [this] { return std::shared_ptr<rtl::IDispatch>(server_object_); };
  registry_.Register(unnamed);
  // An empty name must not match a class whose name is empty.
  EXPECT_THROW(link_.Client().CallCreateObject(""), rtl::Exception);
  // Byte 0 is the low byte of the answer's signature; 0x01 marks an action-error answer, 0xDB01.
  EXPECT_EQ(link_.Answers().back().at(0), 0x01) << "answered as a failure";
  // A successful store grows the table to 11 slots at once (see StoreObjectTable), so 0 means no
  // object was stored.
  EXPECT_EQ(link_.Server().ObjectTableSize(), 0u) << "nothing was created";
}

TEST_F(InterpreterTest, CreateObjectRefusedOrUnknown) {
  // The server's pointer still refers to this member, so the replacement empties its registry.
  registry_ = TClassRegistry();
  TClassRegistry::Entry entry;
  entry.clsid = rtl::StringToGUID(kServerId);
  entry.values["Web"] = "1";
  entry.factory = [this] { return std::shared_ptr<rtl::IDispatch>(server_object_); };
  registry_.Register(entry);
  try {
    Connect();
    FAIL() << "no exception";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.Message(), std::string("Object not available: ") + kServerId);
    EXPECT_EQ(e.ClassName(), "Exception") << "an ActionError answer raises the base class";
  }
  EXPECT_EQ(link_.Answers().back().at(0), 0x01);
  // Bytes 0 and 1 together are the signature 0xDB01, low byte first.
  EXPECT_EQ(link_.Answers().back().at(1), 0xDB);
  EXPECT_THROW(link_.Client().CallCreateObject("No.Such"), rtl::Exception);
}

TEST_F(InterpreterTest, LateBoundCallWithResult) {
  Variant app = Connect();
  // Clearing the record drops the create block, so index 0 is the call's first block.
  link_.Sent().clear();
  const Variant r = rtl::DispCall(app, "Concat", {Variant("a"), Variant("b")});
  EXPECT_EQ(r.AsString(), "ab");
  // A late-bound call sends two blocks: a name lookup (0xDA03), then the invoke (0xDA02).
  ASSERT_EQ(link_.Sent().size(), 2u);
  // The lookup's data is the object index, then the member name.
  const Bytes names = Cat({Int(0), Text("Concat")});
  EXPECT_EQ(link_.Sent()[0], Cat({Words({0xDA03, static_cast<uint32_t>(names.size())}), names}));
  // index 0, member 1, method, result wanted, 2 arguments, none named, then b before a
  const Bytes data = Cat({Int(0), Int(1), Int(1), Bool(true), Int(2), Int(0), Text("b"), Text("a")});
  EXPECT_EQ(link_.Sent()[1], Cat({Words({0xDA02, static_cast<uint32_t>(data.size())}), data}));
}

TEST_F(InterpreterTest, CallWithoutResultAndPropertyRead) {
  Variant app = Connect();
  link_.Sent().clear();
  rtl::DispCall(app, "Concat", {Variant("a"), Variant("b")}, false);
  const Bytes& invoke = link_.Sent().at(1);
  // Skips the 8-byte header and checks index 0, member 1, method flag 1 and "no result wanted".
  const Bytes head = Cat({Int(0), Int(1), Int(1), Bool(false)});
  EXPECT_EQ(Bytes(invoke.begin() + 8, invoke.begin() + 8 + head.size()), head);
  // With no result requested, the answer holds only the result code: type word and value, 8 bytes.
  EXPECT_EQ(link_.Answers().back(), Cat({Words({0xDB02, 8}), Int(0)})) << "no result value is sent back";

  link_.Sent().clear();
  EXPECT_TRUE(rtl::DispCall(app, "Flag").AsBoolean());
  const Bytes& read = link_.Sent().at(1);
  // Flag is the fifth member added, so it has id 5. Flags 3 combine method and read because the
  // call has no arguments and wants a result.
  const Bytes read_head = Cat({Int(0), Int(5), Int(3), Bool(true), Int(0), Int(0)});
  EXPECT_EQ(Bytes(read.begin() + 8, read.end()), read_head) << "no arguments and a result: method and read";
}

TEST_F(InterpreterTest, ByReferenceArgumentsComeBack) {
  Variant app = Connect();
  int32_t n = 41;
  std::string text = "oi";
  // n goes 41 to 42 and the text gets "!" only after the answer's values are copied back into the
  // caller's storage.
  rtl::DispCall(app, "Fill", {Variant::ByRef(n), Variant::ByRef(text)}, false);
  EXPECT_EQ(n, 42);
  EXPECT_EQ(text, "oi!");

  // a variant by reference travels as 0x4000 and the variant, and the answer replaces it
  Variant v(7);
  std::string s = "x";
  link_.Sent().clear();
  rtl::DispCall(app, "Fill", {Variant::ByRef(v), Variant::ByRef(s)}, false);
  EXPECT_EQ(v.vt(), rtl::VT_I4);
  EXPECT_EQ(v.AsInteger(), 8);
  const Bytes& invoke = link_.Sent().at(1);
  // The arguments travel in reverse call order. The text reference comes first (0x4008, count 1,
  // 'x'), then the variant reference: 0x4000 followed by the integer value 3, 7.
  const Bytes args = Cat({Words({0x4008, 1}), Bytes{'x', 0}, Words({0x4000, 3, 7})});
  EXPECT_EQ(Bytes(invoke.end() - static_cast<long>(args.size()), invoke.end()), args);
}

// The answering side sends each by-reference value back in the type it came with, whatever the
// member put into it: the caller reads it back into storage of that type.
TEST_F(InterpreterTest, ByReferenceValuesGoBackInTheTypeReceived) {
  Variant app = Connect();
  int32_t n = 1;
  // The second argument is a null held by reference with no storage behind it. Retype leaves it
  // alone, and it comes back as 0x4001.
  rtl::DispCall(app, "Retype", {Variant::ByRef(n), Variant::ByRefRaw(rtl::VT_NULL, nullptr)}, false);
  // Retype stored the text "12". Because n went out as an integer, the answer converts it back to
  // 12.
  EXPECT_EQ(n, 12);
  // result code, then argument element 0 (the null) and element 1 (the integer)
  EXPECT_EQ(link_.Answers().back(), Cat({Words({0xDB02, 20}), Int(0), Words({0x4001}), Words({0x4003, 12})}));
}

// A failed call's answer may stop after any value: the failure and the server's text reach the
// caller, not a complaint about the block.
TEST_F(InterpreterTest, FailedAnswerWithoutItsResultRaisesTheServersText) {
  // Stands in for the transport. Each waited send takes the next queued answer, and sends that do
  // not wait get nullptr.
  struct Scripted : ISendDataBlock {
    std::vector<IDataBlockPtr> answers;
    IDataBlockPtr Send(const IDataBlockPtr&, bool wait) override {
      if (!wait || answers.empty()) return nullptr;
      IDataBlockPtr next = answers.front();
      answers.erase(answers.begin());
      return next;
    }
  };
  // The answer data starts with the failure code DISP_E_EXCEPTION. The server's text follows the
  // other value.
  const Bytes details = Cat({Int(static_cast<int32_t>(rtl::DISP_E_EXCEPTION)), Int(5), Text("Sem saldo")});
  const struct {
    const char* name;
    Bytes answer;
  } cases[] = {
      {"exception details alone", details},
      {"by-reference value but no result", Cat({details, Words({0x4003, 9})})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted peer;
    TDataBlockInterpreter interp(&peer, "");
    // The answers are used in order: one for the create (dispatch index 0), one for the name
    // lookup (result 0, member id 1), and one for the invoke under test.
    peer.answers = {test::BlockWith(Words({9, 0}), 0xDB04), test::BlockWith(Cat({Int(0), Int(1)}), 0xDB03),
                    test::BlockWith(c.answer, 0xDB02)};
    const Variant app = interp.CallCreateObject(kServerId);
    int32_t n = 1;
    try {
      // Default result wanted and one by-reference argument. The answer stops before either the
      // result or the by-reference value is complete.
      rtl::DispCall(app, "Pay", {Variant::ByRef(n)});
      ADD_FAILURE() << "no exception";
    } catch (const rtl::EOleException& e) {
      EXPECT_EQ(e.Message(), "Sem saldo");
    } catch (const rtl::Exception& e) {
      ADD_FAILURE() << e.ClassName() << ": " << e.Message();
    }
  }
}

// Named arguments travel as their count and member numbers, and reach the member on the other side.
TEST_F(InterpreterTest, NamedArgumentsOfACall) {
  // A plain local IDispatch on the server side. The call arrives through the server interpreter
  // exactly as it was sent.
  struct Recorder : rtl::IDispatch {
    std::vector<rtl::DISPID> named;
    std::vector<int32_t> values;
    rtl::HRESULT GetIDsOfNames(const rtl::GUID&, const std::string*, uint32_t, rtl::LCID, rtl::DISPID* ids) override {
      // Every name maps to member 1.
      ids[0] = 1;
      return rtl::S_OK;
    }
    rtl::HRESULT Invoke(rtl::DISPID, const rtl::GUID&, rtl::LCID, uint16_t, rtl::DISPPARAMS& params, Variant*,
                        rtl::EXCEPINFO*, uint32_t*) override {
      // Copies the named ids and argument values in the order DISPPARAMS delivered them, so the
      // test can compare order as well as content.
      named.assign(params.rgdispidNamedArgs, params.rgdispidNamedArgs + params.cNamedArgs);
      for (uint32_t i = 0; i < params.cArgs; ++i) values.push_back(params.rgvarg[i].AsInteger());
      return rtl::S_OK;
    }
  };
  auto recorder = std::make_shared<Recorder>();
  // The returned object is stored in the server's table, and the client receives a proxy for it.
  server_object_->Add("Recorder", [recorder](peer::CallArgs&) { return Variant(std::shared_ptr<rtl::IDispatch>(recorder)); });
  Variant app = Connect();
  // app has index 0, so the recorder is stored at index 1, the index the invoke below carries.
  const Variant target = rtl::DispCall(app, "Recorder");
  link_.Sent().clear();
  Variant args[2] = {Variant(20), Variant(10)};
  rtl::DISPID named[2] = {7, 3};
  rtl::DISPPARAMS params;
  params.rgvarg = args;
  params.cArgs = 2;
  params.rgdispidNamedArgs = named;
  params.cNamedArgs = 2;
  rtl::EXCEPINFO excep;
  // Invoking the proxy directly with flags 1 (method) and no result pointer sends "no result
  // wanted". Named ids and values travel in DISPPARAMS order.
  ASSERT_EQ(target.AsDispatch()->Invoke(1, rtl::GUID_NULL, 0, 1, params, nullptr, &excep, nullptr), rtl::S_OK);
  // Index 1, member 1, flags 1, no result, 2 arguments, 2 named, ids 7 and 3, then values 20 and
  // 10.
  const Bytes data = Cat({Int(1), Int(1), Int(1), Bool(false), Int(2), Int(2), Int(7), Int(3), Int(20), Int(10)});
  EXPECT_EQ(link_.Sent().at(0), Cat({Words({0xDA02, static_cast<uint32_t>(data.size())}), data}));
  EXPECT_EQ(recorder->named, (std::vector<rtl::DISPID>{7, 3}));
  EXPECT_EQ(recorder->values, (std::vector<int32_t>{20, 10}));
}

TEST_F(InterpreterTest, ServerExceptionsReachTheCaller) {
  Variant app = Connect();
  try {
    rtl::DispCall(app, "Fail");
    FAIL() << "no exception";
  } catch (const rtl::EOleException& e) {
    EXPECT_EQ(e.Message(), "Falhou aqui");
    EXPECT_EQ(e.ClassName(), "EOleException");
  }
  try {
    rtl::DispCall(app, "Break");
    FAIL() << "no exception";
  } catch (const rtl::EOleSysError&) {
    // A plain server exception becomes an action-error answer, not an automation error code.
    FAIL() << "an ActionError answer is no automation error";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.Message(), "Servidor quebrou");
  }
  try {
    // The name lookup fails on the server, and the caller gets the lookup's error code as an
    // EOleSysError.
    rtl::DispCall(app, "NoSuchMember");
    FAIL() << "no exception";
  } catch (const rtl::EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), rtl::DISP_E_UNKNOWNNAME);
    EXPECT_EQ(e.Message(), "Unknown name");
  }
}

TEST_F(InterpreterTest, NamesOtherThanOneAreNotSent) {
  Variant app = Connect();
  link_.Sent().clear();
  const std::string names[2] = {"Concat", "x"};
  rtl::DISPID ids[2] = {};
  // The proxy refuses a lookup of more than one name itself, with E_NOTIMPL, and sends nothing.
  EXPECT_EQ(app.AsDispatch()->GetIDsOfNames(rtl::GUID_NULL, names, 2, 0, ids), rtl::E_NOTIMPL);
  EXPECT_TRUE(link_.Sent().empty());
}

TEST_F(InterpreterTest, ReleasingTheLastReferenceFreesTheRemoteObject) {
  Variant app = Connect();
  Variant child = rtl::DispCall(app, "Child");
  EXPECT_EQ(rtl::DispCall(child, "Name").AsString(), "child");
  const int32_t index = std::dynamic_pointer_cast<TDataDispatch>(child.AsDispatch())->DispatchIndex();
  EXPECT_EQ(index, 1);
  // Two objects fit in the 11 slots the table takes on its first store.
  EXPECT_EQ(link_.Server().ObjectTableSize(), 11u);
  link_.Sent().clear();
  // Both variants share one proxy. Only the last release sends the free block.
  Variant copy = child;
  child.Clear();
  EXPECT_TRUE(link_.Sent().empty()) << "a reference is still held";
  copy.Clear();
  ASSERT_EQ(link_.Sent().size(), 1u);
  // Signature 0xDA05 with the dispatch index as an integer value.
  EXPECT_EQ(link_.Sent()[0], Cat({Words({0xDA05, 8}), Int(1)}));
  // the server's slot is free again: the next object stored takes index 1
  Variant again = rtl::DispCall(app, "Child");
  EXPECT_EQ(std::dynamic_pointer_cast<TDataDispatch>(again.AsDispatch())->DispatchIndex(), 1);
}

// A proxy that outlives its interpreter must not try to send a free when it is released.
TEST_F(InterpreterTest, NothingIsSentOnceTheInterpreterIsGone) {
  std::vector<Bytes> sent;
  struct Recorder : ISendDataBlock {
    std::vector<Bytes>* out;
    IDataBlockPtr Send(const IDataBlockPtr& data, bool) override {
      out->push_back(test::WholeOf(*data));
      return nullptr;
    }
  } recorder;
  recorder.out = &sent;
  Variant remote;
  {
    TDataBlockInterpreter interp(&recorder, "");
    IDataBlockPtr block = test::BlockWith(Words({9, 3}));
    // Type 9 with index 3 gives a proxy tied to this interpreter, which then goes out of scope.
    remote = interp.ReadVariant(*block);
  }
  remote.Clear();
  EXPECT_TRUE(sent.empty());
}

TEST_F(InterpreterTest, StoreObjectTable) {
  // No transport is needed, because storing and releasing objects only touches the local table.
  TDataBlockInterpreter interp(nullptr, "");
  Variant obj{std::shared_ptr<rtl::IDispatch>(server_object_)};
  // The first store sizes the table at 11 slots, so indexes 0 to 10 fill it exactly.
  for (int32_t i = 0; i <= 10; ++i) EXPECT_EQ(interp.StoreObject(obj), i);
  EXPECT_EQ(interp.ObjectTableSize(), 11u);
  // The twelfth store finds no free slot, so the table grows to 22 slots.
  EXPECT_EQ(interp.StoreObject(obj), 11);
  EXPECT_EQ(interp.ObjectTableSize(), 22u) << "high bound 21";
  interp.ReleaseObject(3);
  interp.ReleaseObject(21);
  // Indexes outside 0..21 are ignored without an exception.
  interp.ReleaseObject(-1);
  interp.ReleaseObject(500);
  // A store takes the lowest free slot: 3 before the untouched 12.
  EXPECT_EQ(interp.StoreObject(obj), 3);
  for (int32_t i = 12; i <= 21; ++i) EXPECT_EQ(interp.StoreObject(obj), i);
  // Slots 12 to 21 are now full, including the freed 21, so 22 needs the table to grow again.
  EXPECT_EQ(interp.StoreObject(obj), 22);
}

TEST_F(InterpreterTest, UnknownActionIsAnsweredWithActionError) {
  // Action 7 is not one the server handles. It answers with an action error instead of throwing.
  link_.Server().InterpretData(test::BlockWith({}, 0xDA07));
  ASSERT_EQ(link_.Answers().size(), 1u);
  // Size 60 is the text value: 8 bytes of type and count plus 26 characters of 2 bytes each.
  EXPECT_EQ(link_.Answers()[0], Cat({Words({0xDB01, 60}), Text("Invalid action received: 7")}));
}

TEST_F(InterpreterTest, ActionErrorAnswerRaisesWithItsText) {
  EXPECT_THROW(
      {
        try {
          // A 0xDB01 block reaching the client raises a base Exception that carries the block's
          // text.
          link_.Client().InterpretData(test::BlockWith(Text("Falha no servidor"), 0xDB01));
        } catch (const rtl::Exception& e) {
          EXPECT_EQ(e.Message(), "Falha no servidor");
          // Rethrowing lets EXPECT_THROW see the exception after its message has been checked.
          throw;
        }
      },
      rtl::Exception);
}

// Each bad request must give one answer and leave the server working.
TEST_F(InterpreterTest, MalformedCallsAreAnsweredNotFatal) {
  Variant app = Connect();
  const struct {
    const char* name;
    int32_t signature;
    Bytes data;
  } cases[] = {
      {"empty invoke", 0xDA02, {}},
      {"invoke of unknown object", 0xDA02, Cat({Int(9), Int(1), Int(1), Bool(true), Int(0), Int(0)})},
      {"invoke with huge argument count", 0xDA02, Cat({Int(0), Int(1), Int(1), Bool(true), Int(0x7FFFFFFF), Int(0)})},
      {"invoke with negative argument count", 0xDA02, Cat({Int(0), Int(1), Int(1), Bool(true), Int(-5), Int(0)})},
      {"invoke with truncated argument", 0xDA02,
       Cat({Int(0), Int(1), Int(1), Bool(true), Int(1), Int(0), Words({8, 100})})},
      {"names of negative index", 0xDA03, Cat({Int(-1), Text("x")})},
      {"names without text", 0xDA03, Int(0)},
      {"create with garbage", 0xDA04, Words({0x2003, 0x7FFFFFFF})},
      {"create with bad class string", 0xDA04, Text("{nope}")},
      {"server list", 0xDA10, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    link_.Answers().clear();
    // Each case is checked for exactly one answer, whatever its kind.
    EXPECT_NO_THROW(link_.Server().InterpretData(test::BlockWith(c.data, c.signature)));
    ASSERT_EQ(link_.Answers().size(), 1u);
  }
  // a free with garbage is swallowed and unanswered
  link_.Answers().clear();
  // Free requests get no answer, even when their data is not a valid index.
  EXPECT_NO_THROW(link_.Server().InterpretData(test::BlockWith(Words({8, 999}), 0xDA05)));
  EXPECT_TRUE(link_.Answers().empty());
  // the object still answers afterwards
  EXPECT_EQ(rtl::DispCall(app, "Concat", {Variant("x"), Variant("y")}).AsString(), "xy");
}

TEST_F(InterpreterTest, ServerListAnswer) {
  // The answer is an array of the registered names, one per class. Here the only class is
  // "Test.Server".
  const Variant list = link_.Client().CallGetServerList();
  ASSERT_TRUE(list.IsArray());
  int32_t i = 0;
  EXPECT_EQ(list.Array().Get({&i, 1}).AsString(), "Test.Server");
  // The request carries no data.
  EXPECT_EQ(link_.Sent().back(), Words({0xDA12, 0}));
}

}  // namespace
}  // namespace vt
