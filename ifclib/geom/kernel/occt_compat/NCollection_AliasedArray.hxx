// Stand-in for an OpenCASCADE 7.6 header that Debian 12's libocct-foundation-dev leaves out
// although Poly_ArrayOfNodes.hxx and Poly_ArrayOfUVNodes.hxx include it. It declares the base
// of those node arrays with the same data members in the same order, so that classes holding
// them keep the library's layout. The kernel reads triangulations only through exported
// functions (MapNodeArray, MapTriangleArray), never through this class's inline accessors.
// CMake puts this folder on the include path only when the system header is missing.
#ifndef _NCollection_AliasedArray_HeaderFile
#define _NCollection_AliasedArray_HeaderFile

#include <NCollection_DefineAlloc.hxx>
#include <Standard.hxx>
#include <Standard_OutOfMemory.hxx>
#include <Standard_OutOfRange.hxx>
#include <Standard_TypeMismatch.hxx>

#include <cstring>
#include <utility>

// Holds a run of equally sized elements as raw bytes whose type is named only on access; the
// stride in bytes locates each one. The buffer is either owned, allocated here with the requested
// alignment, or borrowed from the caller, and `myDeletable` alone tells the two apart. Copy
// construction produces an owned buffer, moving hands the ownership over, and the destructor frees
// only what is owned.
template <int MyAlignSize = 16>
class NCollection_AliasedArray {
public:
  DEFINE_STANDARD_ALLOC

  explicit NCollection_AliasedArray(Standard_Integer theStride)
      : myData(NULL), myStride(theStride), mySize(0), myDeletable(false) {
    // Elements of zero or negative size could not be addressed. The array itself starts empty,
    // without a buffer.
    if (theStride <= 0)
      throw Standard_RangeError("NCollection_AliasedArray, stride should be positive");
  }

  NCollection_AliasedArray(Standard_Integer theStride, Standard_Integer theLength)
      : myData(NULL), myStride(theStride), mySize(theLength), myDeletable(true) {
    if (theLength <= 0 || myStride <= 0)
      throw Standard_RangeError("NCollection_AliasedArray, stride and length should be positive");
    // SizeBytes() reads the stride and length, which the initialiser list has already set.
    myData = (Standard_Byte*)Standard::AllocateAligned(SizeBytes(), MyAlignSize);
    if (myData == NULL)
      throw Standard_OutOfMemory("NCollection_AliasedArray, allocation failed");
  }

  NCollection_AliasedArray(const NCollection_AliasedArray& theOther)
      : myData(NULL), myStride(theOther.myStride), mySize(theOther.mySize), myDeletable(false) {
    // Copies the bytes even when the source only borrows its buffer, so the new array does not
    // depend on the lifetime of that memory. An empty source leaves a null pointer and nothing to
    // free.
    if (mySize != 0) {
      myDeletable = true;
      myData = (Standard_Byte*)Standard::AllocateAligned(SizeBytes(), MyAlignSize);
      if (myData == NULL)
        throw Standard_OutOfMemory("NCollection_AliasedArray, allocation failed");
      std::memcpy(myData, theOther.myData, SizeBytes());
    }
  }

  NCollection_AliasedArray(NCollection_AliasedArray&& theOther)
      : myData(theOther.myData), myStride(theOther.myStride), mySize(theOther.mySize),
        myDeletable(theOther.myDeletable) {
    // The source keeps its pointer and size but gives up ownership, so the buffer is freed once;
    // from then on it is only a view that is valid as long as the new owner lives.
    theOther.myDeletable = false;
  }

  // Wraps existing memory without copying: `theBegin` is the first of `theLength` contiguous
  // elements, and the caller must keep them alive while this array is used.
  template <typename Type_t>
  NCollection_AliasedArray(const Type_t& theBegin, Standard_Integer theLength)
      : myData((Standard_Byte*)&theBegin), myStride((int)sizeof(Type_t)), mySize(theLength), myDeletable(false) {}

  ~NCollection_AliasedArray() {
    if (myDeletable)
      Standard::FreeAligned(myData);
  }

  Standard_Integer Stride() const { return myStride; }
  Standard_Integer Size() const { return mySize; }
  Standard_Integer Length() const { return mySize; }
  Standard_Boolean IsEmpty() const { return mySize == 0; }
  Standard_Integer Lower() const { return 0; }
  // Indices start at zero, so an empty array gives -1 and a loop from Lower() to Upper() does not
  // run.
  Standard_Integer Upper() const { return mySize - 1; }
  Standard_Boolean IsDeletable() const { return myDeletable; }
  Standard_Boolean IsAllocated() const { return myDeletable; }
  // Widened before multiplying: 100 million elements of 24 bytes make 2.4e9 bytes, more than a
  // 32-bit int can hold.
  Standard_Size SizeBytes() const { return size_t(myStride) * size_t(mySize); }

  // Overwrites the elements in place and never reallocates, hence the demand for equal stride and
  // length. On a borrowed buffer this writes into the caller's memory.
  NCollection_AliasedArray& Assign(const NCollection_AliasedArray& theOther) {
    if (&theOther == this)
      return *this;
    if (myStride != theOther.myStride || mySize != theOther.mySize)
      throw Standard_DimensionMismatch("NCollection_AliasedArray::Assign(), arrays have different size");
    if (myData != NULL)
      std::memcpy(myData, theOther.myData, SizeBytes());
    return *this;
  }

  NCollection_AliasedArray& Move(NCollection_AliasedArray& theOther) {
    if (&theOther == this)
      return *this;
    // The old buffer has to be released before its pointer is overwritten. Unlike Assign, the
    // sizes need not match, since the whole buffer is taken over; the self check above prevents
    // freeing the very data being moved.
    if (myDeletable)
      Standard::FreeAligned(myData);
    myStride = theOther.myStride;
    mySize = theOther.mySize;
    myDeletable = theOther.myDeletable;
    myData = theOther.myData;
    theOther.myDeletable = false;
    return *this;
  }

  NCollection_AliasedArray& operator=(const NCollection_AliasedArray& theOther) { return Assign(theOther); }
  NCollection_AliasedArray& operator=(NCollection_AliasedArray&& theOther) { return Move(theOther); }

  const Standard_Byte* value(Standard_Integer theIndex) const {
    // OpenCASCADE compiles this check out when its exceptions are disabled, so callers must not
    // rely on it to catch a bad index.
    Standard_OutOfRange_Raise_if(theIndex < 0 || theIndex >= mySize, "NCollection_AliasedArray::value()");
    return myData + size_t(myStride) * size_t(theIndex);
  }
  Standard_Byte* changeValue(Standard_Integer theIndex) {
    Standard_OutOfRange_Raise_if(theIndex < 0 || theIndex >= mySize, "NCollection_AliasedArray::changeValue()");
    return myData + size_t(myStride) * size_t(theIndex);
  }

  // The bytes are reinterpreted without comparing the type's size with the stride, so the caller
  // must name the type that was stored.
  template <typename Type_t>
  const Type_t& Value(Standard_Integer theIndex) const {
    return *reinterpret_cast<const Type_t*>(value(theIndex));
  }
  template <typename Type_t>
  Type_t& ChangeValue(Standard_Integer theIndex) {
    return *reinterpret_cast<Type_t*>(changeValue(theIndex));
  }
  template <typename Type_t>
  void SetValue(Standard_Integer theIndex, const Type_t& theItem) {
    ChangeValue<Type_t>(theIndex) = theItem;
  }

protected:
  Standard_Byte* myData;
  Standard_Integer myStride;
  Standard_Integer mySize;
  // Set while `myData` came from AllocateAligned and this object has to free it.
  Standard_Boolean myDeletable;
};

#endif
