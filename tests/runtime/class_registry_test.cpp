/*
 * Exercises the path from a class identifier to a usable reference: CreateComponent has the
 * registry's factory make the object, starts it and queries the wanted interface, and a failure on
 * the way leaves the reference empty. The registry is a single shared instance, so the fixture
 * registers kTestClass before each test and removes it afterwards. StartableCircle counts its
 * living objects, which shows whether a failed step released what was already created.
 */
#include "components/runtime/class_registry.h"

#include <gtest/gtest.h>

#include "components/runtime/call.h"
#include "tests/runtime/spy_components.h"

namespace {

constexpr ClassId kTestClass{0x5EC0A1D2, 0x1111, 0x4222, {1, 2, 3, 4, 5, 6, 7, 8}};

// A circle that can refuse to start, and counts how many of its kind are alive.
class StartableCircle final : public ComponentObject<ICircleShape, IRunnableObject> {
 public:
  // Static because CreateComponent makes the object itself, so a test has no pointer to it before
  // it is started.
  static inline int alive = 0;
  static inline HRESULT runResult = S_OK;
  StartableCircle() { ++alive; }
  ~StartableCircle() override { --alive; }

  HRESULT Run() override { return runResult; }
  HRESULT GetCenterX(double* x) override { return Deliver(x, 0.0, ICircleShape::kId, "GetCenterX"); }
  HRESULT PutCenterX(double) override { return S_OK; }
  HRESULT GetCenterY(double* y) override { return Deliver(y, 0.0, ICircleShape::kId, "GetCenterY"); }
  HRESULT PutCenterY(double) override { return S_OK; }
  HRESULT GetRadius(double* r) override { return Deliver(r, 9.0, ICircleShape::kId, "GetRadius"); }
  HRESULT PutRadius(double) override { return S_OK; }
};

class ClassRegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    // Static state outlives a test, so a failure set by an earlier one is cleared here.
    StartableCircle::runResult = S_OK;
    ClassRegistry::Instance().Register(kTestClass, CreateComponentObject<StartableCircle>);
  }
  // Runs after the test body's local references are gone, so an object still alive here has a
  // count nobody gave back. The result of Unregister is not checked, since a test may have removed
  // the class already.
  void TearDown() override {
    ClassRegistry::Instance().Unregister(kTestClass);
    EXPECT_EQ(StartableCircle::alive, 0) << "every object is released";
  }
};

TEST_F(ClassRegistryTest, CreatesStartsAndQueriesHoldingExactlyOneCount) {
  ComponentRef<ICircleShape> circle;
  CreateComponent(circle, kTestClass);
  ASSERT_TRUE(circle);
  EXPECT_EQ(StartableCircle::alive, 1);
  circle->AddRef();
  EXPECT_EQ(circle->Release(), 1u) << "the first interface was released after the query";
  double radius = 0;
  Call(circle, &ICircleShape::GetRadius, &radius);
  EXPECT_EQ(radius, 9.0);
  // The dot calls the reference's own Release, which gives up its count, while the arrow above
  // calls the object's. This was the last count, so the object is destroyed at once.
  circle.Release();
  EXPECT_EQ(StartableCircle::alive, 0);
}

// CreateComponent neither throws nor returns a status to check here; the failure surfaces when
// Call meets the empty reference, as the last line shows.
TEST_F(ClassRegistryTest, FailuresLeaveTheReferenceEmptySilently) {
  ComponentRef<ICircleShape> circle;
  CreateComponent(circle, ClassId{0xDEAD, 0, 0, {}});
  EXPECT_FALSE(circle) << "unregistered class";

  StartableCircle::runResult = E_FAIL;
  CreateComponent(circle, kTestClass);
  EXPECT_FALSE(circle) << "fails to start";
  EXPECT_EQ(StartableCircle::alive, 0);

  StartableCircle::runResult = S_OK;
  // StartableCircle offers no IPointShape, so this fails only at the query, after the object
  // exists; the count of 0 shows that it was released.
  ComponentRef<IPointShape> point;
  CreateComponent(point, kTestClass);
  EXPECT_FALSE(point) << "lacks the interface";
  EXPECT_EQ(StartableCircle::alive, 0);

  ComponentRef<ICircleShape> refused;
  // Registering an identifier again replaces its factory. This one fails without writing to its
  // out pointer.
  ClassRegistry::Instance().Register(kTestClass, [](IUnknown**) { return E_OUTOFMEMORY; });
  CreateComponent(refused, kTestClass);
  EXPECT_FALSE(refused) << "the factory fails";
  EXPECT_THROW(Call(refused, &ICircleShape::PutRadius, 1.0), ComponentError);
}

TEST_F(ClassRegistryTest, TestsCanReplaceAndRemoveAClass) {
  ClassRegistry::Instance().Register(kTestClass, CreateComponentObject<SpyCircle>);
  ComponentRef<ICircleShape> circle;
  CreateComponent(circle, kTestClass);
  ASSERT_TRUE(circle);
  EXPECT_EQ(StartableCircle::alive, 0) << "the replacement was created";

  EXPECT_TRUE(ClassRegistry::Instance().Unregister(kTestClass));
  CreateComponent(circle, kTestClass);
  EXPECT_FALSE(circle) << "creating again empties the reference first";
}

TEST_F(ClassRegistryTest, HonoursTheRequestedContextAndRefusesAggregation) {
  IUnknown* out = nullptr;
  auto& registry = ClassRegistry::Instance();
  // The class is registered, but not for a local server, so the answer is the same as for an
  // unknown class.
  EXPECT_EQ(registry.CreateInstance(kTestClass, nullptr, kLocalServer, IUnknown::kId, reinterpret_cast<void**>(&out)),
            REGDB_E_CLASSNOTREG);
  // A non-null outer object is what asks for aggregation. With kAnyContext the context cannot be
  // the cause of this refusal.
  SpyCircle* outer;
  auto outerRef = Make<ICircleShape>(outer);
  EXPECT_EQ(
      registry.CreateInstance(kTestClass, outerRef.get(), kAnyContext, IUnknown::kId, reinterpret_cast<void**>(&out)),
      CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
