# The messages of calls between processes. Every object that crosses is an
# Object capability; what a call means (which interface, which method, the
# arguments) is the generated proxies' and stubs' business and travels as
# bytes, so this schema never changes when an interface is added.
@0xd2a4b65e8c1f7093;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("vemo::com::rpc::wire");

# A GUID as its 16 bytes in memory order: bytes 0-7 in low, 8-15 in high.
struct Guid {
  low @0 :UInt64;
  high @1 :UInt64;
}

# The chain of calls a call belongs to (see call_dispatcher.h).
struct Causality {
  origin @0 :UInt64;
  serial @1 :UInt64;
}

# An interface pointer on its way: the capability, the identity the object
# has in the process that exports it, and one interface it is known to
# offer.
struct ObjectRef {
  object @0 :Object;
  origin @1 :UInt64;
  id @2 :UInt64;
  iid @3 :Guid;
  # True when the sender exports its own object (and counts the reference,
  # which the receiver gives back with Object.release); false when it
  # passes on a proxy of a third process's object.
  direct @4 :Bool;
}

# The error object of a failed call.
struct ErrorRecord {
  guid @0 :Guid;
  source @1 :Text;
  description @2 :Text;
  helpFile @3 :Text;
  helpContext @4 :UInt32;
}

interface Object {
  call @0 (iid :Guid, method :UInt16, causality :Causality, args :Data, objects :List(ObjectRef))
      -> (result :Int32, data :Data, objects :List(ObjectRef), error :ErrorRecord);
  queryInterface @1 (iid :Guid, causality :Causality) -> (result :Int32);
  # The receiver's last proxy of the object is gone: `count` references
  # that the sender handed out come back. When every one has, the object is
  # released, before anything the receiver sends afterwards is acted on;
  # the release belongs to the chain of the call that let go.
  release @2 (count :UInt32, causality :Causality) -> ();
}

# What each side of a connection offers first.
interface Host {
  # Answered by the event loop itself: tells a slow peer from a dead one.
  ping @0 () -> ();
  # The class object of a class this process serves to others.
  getClassObject @1 (clsid :Guid, iid :Guid, causality :Causality) -> (result :Int32, object :ObjectRef);
}
